// `orvik forget`: a model's remembered settings removed.

#include <memory>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "commands.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/settings/remembered.hpp"
#include "command_line.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::cli {

namespace {

class ForgetCommand : public Command {
public:
    DeviceOption device_option;

    void check(const GlobalOptions& globals) override { device_ = requested_device(device_option, globals); }
    bool takes_device() const override { return true; }

    int run(Session& session) override {
        auto store = session.remembered_store();
        if (!store) return EXIT_DEVICE_OR_SYSTEM;
        // A named model needs no mouse: its settings can be forgotten while it is away.
        // (-d names a model of the catalog: any other is refused with the command line.)
        if (device_) return forget(session, *store, *device_, hid::find_model(device_->vendor_id, device_->product_id)->name);
        // The plugged-in mouse is found from the device list alone: it need not be opened.
        auto context = session.open_context();
        if (!context) return EXIT_DEVICE_OR_SYSTEM;
        if (const hid::DeviceModel* model = first_present_model(*context))
            return forget(session, *store, hid::id_of(*model), model->name);
        // No mouse: the one remembered model, if there is only one.
        auto remembered = store->list();
        if (!remembered) return session.failure(remembered.error());
        if (remembered->empty()) {
            session.out() << "No mouse is plugged in and nothing is remembered: nothing to forget\n";
            return EXIT_OK;
        }
        if (remembered->size() > 1)
            return session.failure(fmt::format(
                "no mouse is plugged in and {} models have remembered settings; name one with -d VID:PID "
                "(`orvik remembered` lists them)",
                remembered->size()));
        return forget(session, *store, remembered->front().model, remembered->front().model_name);
    }

private:
    static const hid::DeviceModel* first_present_model(hid::HidContext& context) {
        for (const hid::DeviceModel& model : hid::device_catalog())
            for (const hid::HidDeviceInfo& node : context.devices())
                if (hid::is_control_record(model, node)) return &model;
        return nullptr;
    }

    static int forget(Session& session, const settings::RememberedStore& store, hid::VidPid id, std::string_view name) {
        auto forgotten = store.forget(id);
        if (!forgotten) return session.failure(forgotten.error());
        if (*forgotten)
            session.out() << fmt::format("{}: remembered settings forgotten ({} removed)\n", name,
                                         store.file_of(id).string());
        else
            session.out() << fmt::format("{}: nothing remembered, nothing to forget\n", name);
        return EXIT_OK;
    }

    std::optional<hid::VidPid> device_;
};

}  // namespace

void add_forget_command(Parser& parser) {
    auto command = std::make_shared<ForgetCommand>();
    CLI::App* app = parser.add(parser.app(), "forget", "Forget the remembered settings of a mouse's model", command);
    add_device_option(*app, command->device_option);
}

}  // namespace orvik::cli
