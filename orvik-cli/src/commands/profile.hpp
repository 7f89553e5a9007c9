#pragma once
// What the `orvik profile …` subcommands share: the group they hang below, the store, and the
// model a command works on.

#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "command.hpp"
#include "session.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/settings/profiles.hpp"

namespace orvik::cli {

class Parser;

void add_profile_list_command(Parser& parser, CLI::App& group);
void add_profile_save_command(Parser& parser, CLI::App& group);
void add_profile_use_command(Parser& parser, CLI::App& group);
void add_profile_show_command(Parser& parser, CLI::App& group);
void add_profile_delete_command(Parser& parser, CLI::App& group);
void add_profile_rename_command(Parser& parser, CLI::App& group);
void add_profile_apps_command(Parser& parser, CLI::App& group);

// The user's profiles (below the run's configuration folder); a failure has been reported when
// it is empty.
std::optional<settings::ProfileStore> profile_store(Session& session);

// The model a profile command works on: the one -d names (no mouse needed), else the connected
// mouse's. A failure has been reported when it is null.
const hid::DeviceModel* profile_model(Session& session, std::optional<hid::VidPid> requested);

// A profile name from the command line, or a usage error saying what is wrong with it.
std::string checked_profile_name(const std::string& name);

// The NAME positional that every profile command but list takes.
void add_name_argument(CLI::App& app, std::string& name, std::string_view description);

// A profile command on one model: its own -d (or the one before `profile`), read once parsing is done.
class ProfileCommand : public Command {
public:
    DeviceOption device_option;

    void check(const GlobalOptions& globals) override { device_ = requested_device(device_option, globals); }
    bool takes_device() const override { return true; }

protected:
    std::optional<hid::VidPid> device_;
};

// A profile command on one named profile: the NAME is checked before anything runs.
class NamedProfileCommand : public ProfileCommand {
public:
    std::string name;

    void check(const GlobalOptions& globals) override {
        ProfileCommand::check(globals);
        checked_profile_name(name);
    }
};

// The store and the model that a command on stored profiles works on.
struct ProfileTarget {
    settings::ProfileStore store;
    const hid::DeviceModel* model = nullptr;
};
// Both in one step; a failure has been reported when it is empty.
std::optional<ProfileTarget> profile_target(Session& session, std::optional<hid::VidPid> requested);

}  // namespace orvik::cli
