// `orvik restore`: the remembered settings of every present mouse (or the one named) sent now.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/settings/restore.hpp"
#include "command_line.hpp"

namespace orvik::cli {

namespace {

// RestoreCommand resolves the requested device in check; run then restores each matching control
// node and reports every mouse separately.
class RestoreCommand : public Command {
public:
    DeviceOption device_option;

    void check(const GlobalOptions& globals) override { device_ = requested_device(device_option, globals); }
    bool takes_device() const override { return true; }

    int run(Session& session) override {
        auto store = session.remembered_store();
        if (!store) return EXIT_DEVICE_OR_SYSTEM;
        // only stays null when no device was named, and is passed as the model filter to
        // control_nodes.
        const hid::DeviceModel* only = nullptr;
        if (device_) {
            // An unknown VID:PID is refused before any HID context is opened.
            only = hid::find_model(device_->vendor_id, device_->product_id);
            if (only == nullptr)
                return session.device_failure(
                    hid::DeviceError::unsupported_device(device_->vendor_id, device_->product_id));
        }
        auto context = session.open_context();
        if (!context) return EXIT_DEVICE_OR_SYSTEM;
        const std::vector<hid::ControlNode> nodes = hid::control_nodes(context->devices(), only);
        // With no matching node, the error names the requested ids, or NORVEL_VENDOR_ID with
        // product 0 when none was named.
        if (nodes.empty())
            return session.device_failure(device_ ? hid::DeviceError::device_not_found(device_->vendor_id, device_->product_id)
                                                  : hid::DeviceError::device_not_found(hid::NORVEL_VENDOR_ID, 0));
        int status = EXIT_OK;
        // A failed mouse does not stop the loop: the others are still tried, and any single
        // failure makes the exit status EXIT_DEVICE_OR_SYSTEM.
        for (const hid::ControlNode& node : nodes)
            if (!restore_one(session, *store, *context, node)) status = EXIT_DEVICE_OR_SYSTEM;
        return status;
    }

private:
    // False when the mouse could not be restored.
    static bool restore_one(Session& session, const settings::RememberedStore& store, hid::HidContext& context,
                            const hid::ControlNode& node) {
        const hid::DeviceModel& model = *node.model;
        std::ostream& out = session.out();
        // An open failure is reported on standard error and counted as a failure for this mouse
        // only.
        auto opened = hid::open_control_node(context, node);
        if (!opened) {
            session.err() << fmt::format("error: {}: cannot open: {}\n", model.name, opened.error().message());
            return false;
        }
        const hid::Device& device = *opened;
        // The callback prints each step as it completes and flushes, so progress shows while the
        // restore is still running.
        const settings::RestoreOutcome outcome = settings::restore(device, store, [&](const settings::Step& step) {
            out << fmt::format("{}: {}\n", model.name, step.done) << std::flush;
        });
        using Result = settings::RestoreOutcome::Result;
        switch (outcome.result) {
        case Result::Restored:
            // A restore that applied zero settings still counts as success; only a line saying so
            // is added.
            if (outcome.applied == 0) out << fmt::format("{}: nothing to send\n", model.name);
            return true;
        // A mouse with nothing remembered is skipped and still counts as success.
        case Result::NothingRemembered:
            out << fmt::format("{}: nothing remembered; skipped\n", model.name);
            return true;
        // Unusable and Failed both fail; only the Unusable message adds that nothing was sent.
        case Result::Unusable:
            session.err() << fmt::format("error: {}: {}; nothing was sent\n", model.name, outcome.reason);
            return false;
        case Result::Failed:
            session.err() << fmt::format("error: {}: {}\n", model.name, outcome.reason);
            return false;
        }
        // Reached only for a result value outside the four cases, which is treated as a failure.
        return false;
    }

    std::optional<hid::VidPid> device_;
};

}  // namespace

void add_restore_command(Parser& parser) {
    auto command = std::make_shared<RestoreCommand>();
    CLI::App* app = parser.add(parser.app(), "restore",
                               "Send the remembered settings to every present mouse, or to the one named", command);
    add_device_option(*app, command->device_option);
}

}  // namespace orvik::cli
