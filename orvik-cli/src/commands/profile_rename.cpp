// `orvik profile rename OLD NEW`: never over another profile; the application links follow.

#include <memory>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "orvik/settings/text.hpp"
#include "command_line.hpp"
#include "profile.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::cli {

namespace {

// Derives from ProfileCommand rather than NamedProfileCommand because it takes two names, OLD and
// NEW, not one NAME.
class ProfileRenameCommand : public ProfileCommand {
public:
    std::string from;
    std::string to;

    void check(const GlobalOptions& globals) override {
        ProfileCommand::check(globals);
        // Both names are checked while parsing, so a bad NEW fails as a usage error before
        // anything is renamed.
        checked_profile_name(from);
        checked_profile_name(to);
    }

    int run(Session& session) override {
        auto target = profile_target(session, device_);
        if (!target) return EXIT_DEVICE_OR_SYSTEM;
        auto& [store, model] = *target;
        const hid::VidPid id = hid::id_of(*model);
        // Whether NEW already exists, and moving the application links, is left to store.rename;
        // its error is printed through printable.
        if (auto renamed = store.rename(id, from, to); !renamed) return session.failure(settings::printable(renamed.error()));
        session.out() << fmt::format("{}: profile {} renamed to {}\n", model->name, settings::printable(from),
                                     settings::printable(to));
        return EXIT_OK;
    }
};

}  // namespace

void add_profile_rename_command(Parser& parser, CLI::App& group) {
    auto command = std::make_shared<ProfileRenameCommand>();
    CLI::App* app = parser.add(group, "rename", "Rename a profile; a profile of the new name is never replaced", command);
    add_device_option(*app, command->device_option);
    // Two required positionals are added here in place of add_name_argument, which would bind only
    // one NAME.
    app->add_option("OLD", command->from, "The profile's name")->required();
    app->add_option("NEW", command->to, "Its new name")->required();
}

}  // namespace orvik::cli
