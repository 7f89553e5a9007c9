// `orvik forget`: a model's remembered settings removed.

#include <memory>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "commands.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/settings/remembered.hpp"
#include "command_line.hpp"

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
        const hid::DeviceModel* model = nullptr;
        if (device_) {
            model = hid::find_model(device_->vendor_id, device_->product_id);
            if (model == nullptr)
                return session.device_failure(
                    hid::DeviceError::unsupported_device(device_->vendor_id, device_->product_id));
        } else {
            auto opened = session.open_device(std::nullopt);
            if (!opened) return EXIT_DEVICE_OR_SYSTEM;
            model = &opened->device.model();
        }
        const hid::VidPid id{model->vendor_id, model->product_id};
        auto forgotten = store->forget(id);
        if (!forgotten) return session.failure(forgotten.error());
        if (*forgotten)
            session.out() << fmt::format("{}: remembered settings forgotten ({} removed)\n", model->name,
                                         store->file_of(id).string());
        else
            session.out() << fmt::format("{}: nothing remembered, nothing to forget\n", model->name);
        return EXIT_OK;
    }

private:
    std::optional<hid::VidPid> device_;
};

}  // namespace

void add_forget_command(Parser& parser) {
    auto command = std::make_shared<ForgetCommand>();
    CLI::App* app = parser.add(parser.app(), "forget", "Forget the remembered settings of a mouse's model", command);
    add_device_option(*app, command->device_option);
}

}  // namespace orvik::cli
