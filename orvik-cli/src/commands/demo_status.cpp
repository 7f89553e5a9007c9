// `orvik demo status`: the simulated mice the user's programs share, plugged in or not.

#include <memory>
#include <ostream>

#include <fmt/format.h>

#include "demo.hpp"
#include "orvik/hid/queries.hpp"
#include "command_line.hpp"

namespace orvik::cli {

namespace {

class DemoStatusCommand : public Command {
public:
    int run(Session& session) override {
        auto folder = open_demo_folder(session);
        if (!folder) return EXIT_DEVICE_OR_SYSTEM;
        // The keys are listed once and each is then locked on its own, so a mouse added after this
        // call is not shown in this run.
        const auto keys = folder->keys();
        if (keys.empty()) {
            session.out() << fmt::format("no simulated mice yet in {}: the first --simulate run starts them\n",
                                         folder->path().string());
            return EXIT_OK;
        }
        session.out() << fmt::format("simulated mice in {}:\n", folder->path().string());
        for (const std::string& key : keys) {
            const hid::VidPid id = *sim::key_model(key);
            const hid::DeviceModel* model = hid::find_model(id.vendor_id, id.product_id);
            if (model == nullptr) continue;  // a model this version does not know: none of ours
            // The lock is held while both the state and the plugged flag are read, so one line
            // shows a single moment of that mouse.
            const sim::StateFolder::Lock held = folder->lock(key);
            auto stored = folder->read(key, *model);
            std::string line = fmt::format("{}  {}  {}", demo_mouse_id(key), model->name,
                                           folder->plugged(key) ? "plugged in" : "unplugged");
            // A read error is shown with its text; an empty read (no state stored yet) or a model
            // with no battery adds nothing; otherwise the stored raw reading is shown as the
            // percentage programs see.
            if (!stored)
                line += fmt::format("  (unreadable: {})", stored.error());
            else if (*stored && model->battery_txn_id)
                line += fmt::format("  battery {} %{}", hid::raw_to_percent((*stored)->state.battery_raw),
                                    (*stored)->state.charging ? ", charging" : "");
            session.out() << line << "\n";
        }
        // Unknown models are skipped silently, so the list can be shorter than the folder's keys
        // and still exit EXIT_OK.
        return EXIT_OK;
    }
};

}  // namespace

void add_demo_status_command(Parser& parser, CLI::App& demo) {
    parser.add(demo, "status", "List the simulated mice, plugged in or not, with their battery",
               std::make_shared<DemoStatusCommand>());
}

}  // namespace orvik::cli
