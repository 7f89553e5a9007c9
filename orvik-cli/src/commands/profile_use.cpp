// `orvik profile use NAME`: the profile sent to the mouse as `orvik load` sends a file, then made the
// model's remembered settings so that it sticks.

#include <memory>
#include <ostream>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orvik/hid/device.hpp"
#include "orvik/hid/model_id.hpp"
#include "orvik/settings/text.hpp"
#include "orvik/settings/values.hpp"
#include "command_line.hpp"
#include "profile.hpp"

namespace orvik::cli {

namespace {

class ProfileUseCommand : public NamedProfileCommand {
public:
    int run(Session& session) override {
        auto store = profile_store(session);
        if (!store) return EXIT_DEVICE_OR_SYSTEM;
        std::optional<hid::VidPid> target = device_;
        if (!target) {
            auto chosen = mouse_with_profile(session, *store);
            if (!chosen) return EXIT_DEVICE_OR_SYSTEM;
            target = *chosen;
        }
        auto opened = session.open_device(target);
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

private:
    // Without -d: the plugged-in mouse whose model has the profile, said when there was a choice;
    // with several such models a usage error that names them. Holds no model when none has it (the
    // first mouse is then opened, and says it has no such profile); empty when the failure has
    // been reported.
    std::optional<std::optional<hid::VidPid>> mouse_with_profile(Session& session, const settings::ProfileStore& store) {
        auto context = session.open_context();
        if (!context) return std::nullopt;
        const std::vector<const hid::DeviceModel*> present = hid::present_models(context->devices());
        std::vector<const hid::DeviceModel*> with;
        for (const hid::DeviceModel* model : present) {
            auto names = store.list(hid::id_of(*model));
            if (names && std::ranges::find(*names, name) != names->end()) with.push_back(model);
        }
        if (with.size() > 1) {
            std::vector<std::string> labels;
            for (const hid::DeviceModel* model : with) labels.push_back(model_label(*model));
            usage_error(fmt::format("the plugged-in mice {} each have a profile {}: choose one with -d VID:PID",
                                    fmt::join(labels, " and "), settings::quote_arg(name)));
        }
        if (with.empty()) return std::optional<hid::VidPid>{};
        if (present.size() > 1)
            session.out() << fmt::format("{} has the profile {}: using it\n", model_label(*with.front()),
                                         settings::quote_arg(name));
        return std::optional<hid::VidPid>{hid::id_of(*with.front())};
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
