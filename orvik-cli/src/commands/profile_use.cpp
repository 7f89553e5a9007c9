// `orvik profile use NAME`: the profile sent to the mouse as `orvik load` sends a file, then made the
// model's remembered settings so that it sticks.

#include <memory>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "orvik/settings/text.hpp"
#include "command_line.hpp"
#include "profile.hpp"

namespace orvik::cli {

namespace {

class ProfileUseCommand : public NamedProfileCommand {
public:
    int run(Session& session) override {
        auto store = profile_store(session);
        if (!store) return EXIT_DEVICE_OR_SYSTEM;
        auto opened = session.open_device(device_);
        if (!opened) return EXIT_DEVICE_OR_SYSTEM;
        const hid::Device& device = opened->device;
        std::ostream& out = session.out();
        // Each line names the mouse, as those of `orvik load` do.
        const settings::ProfileOutcome outcome = settings::use_profile(device, *store, name, [&](const settings::Step& step) {
            out << fmt::format("{}: {}\n", device.model().name, step.done) << std::flush;
        });
        for (const std::string& failure : outcome.note_failures) session.err() << fmt::format("warning: {}\n", failure);
        switch (outcome.result) {
        case settings::ProfileOutcome::Result::Refused:
            return session.failure(fmt::format("{}; nothing was sent", settings::printable(outcome.reason)));
        case settings::ProfileOutcome::Result::Failed:
            return session.failure(settings::printable(outcome.reason));
        case settings::ProfileOutcome::Result::Sent: break;
        }
        out << fmt::format("{}: profile {} in use, remembered in {}\n", device.model().name, settings::printable(name),
                           outcome.remembered.string())
            << std::flush;
        return out ? EXIT_OK : EXIT_DEVICE_OR_SYSTEM;
    }
};

}  // namespace

void add_profile_use_command(Parser& parser, CLI::App& group) {
    auto command = std::make_shared<ProfileUseCommand>();
    CLI::App* app = parser.add(group, "use",
                               "Send a profile to the mouse and make it the remembered settings; nothing is sent when "
                               "any part of it is refused",
                               command);
    add_device_option(*app, command->device_option);
    add_name_argument(*app, command->name, "The profile's name");
}

}  // namespace orvik::cli
