// `orvik demo unplug`: a simulated mouse leaves, as when its cable or receiver is pulled out.

#include <memory>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "demo.hpp"
#include "command_line.hpp"

namespace orvik::cli {

namespace {

class DemoUnplugCommand : public Command {
public:
    DemoMouseOption mouse;

    void check(const GlobalOptions& globals) override { mouse.check(globals); }
    bool takes_device() const override { return true; }

    int run(Session& session) override {
        auto folder = open_demo_folder(session);
        if (!folder) return EXIT_DEVICE_OR_SYSTEM;
        bool was_plugged = false;
        // The stored state is left untouched, so the mouse keeps its settings; std::exchange keeps
        // the old flag to tell a real unplug from a repeated one.
        auto changed = change_demo_mouse(session, *folder, mouse, [&](sim::StoredMouse&, bool& plugged) {
            was_plugged = std::exchange(plugged, false);
        });
        if (!changed) return EXIT_DEVICE_OR_SYSTEM;
        // A mouse with no stored state is first added plugged in by change_demo_mouse, then
        // unplugged here, so it reports "unplugged"; an already unplugged mouse still exits
        // EXIT_OK.
        session.out() << fmt::format("{}: {}\n", mouse.name(),
                                     was_plugged ? "unplugged" : "was not plugged in");
        return EXIT_OK;
    }
};

}  // namespace

void add_demo_unplug_command(Parser& parser, CLI::App& demo) {
    auto command = std::make_shared<DemoUnplugCommand>();
    CLI::App* app = parser.add(demo, "unplug", "Unplug a simulated mouse (it keeps its settings)", command);
    command->mouse.add_to(*app);
}

}  // namespace orvik::cli
