// `orvik profile delete NAME`: a profile and its application links removed.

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

class ProfileDeleteCommand : public NamedProfileCommand {
public:
    int run(Session& session) override {
        auto target = profile_target(session, device_);
        if (!target) return EXIT_DEVICE_OR_SYSTEM;
        auto& [store, model] = *target;
        const hid::VidPid id = hid::id_of(*model);
        // Checked before removing: profile_in_use returns an optional name, and an empty one never
        // equals name, so was_in_use is true only when this very profile is the one in use.
        const bool was_in_use = store.profile_in_use(id) == name;
        // A failure from the store is printed through printable, so nothing in it can act on the
        // terminal.
        if (auto removed = store.remove(id, name); !removed) return session.failure(settings::printable(removed.error()));
        session.out() << fmt::format("{}: profile {} deleted{}\n", model->name, settings::printable(name),
                                     was_in_use ? "; the remembered settings stay as they are" : "");
        return EXIT_OK;
    }
};

}  // namespace

void add_profile_delete_command(Parser& parser, CLI::App& group) {
    auto command = std::make_shared<ProfileDeleteCommand>();
    CLI::App* app = parser.add(group, "delete", "Delete a profile and its application links", command);
    add_device_option(*app, command->device_option);
    add_name_argument(*app, command->name, "The profile's name");
}

}  // namespace orvik::cli
