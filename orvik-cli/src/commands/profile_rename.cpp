// `orvik profile rename OLD NEW`: never over another profile; the application links follow.

#include <memory>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "orvik/settings/text.hpp"
#include "command_line.hpp"
#include "profile.hpp"

namespace orvik::cli {

namespace {

class ProfileRenameCommand : public Command {
public:
    DeviceOption device_option;
    std::string from;
    std::string to;

    void check(const GlobalOptions& globals) override {
        device_ = requested_device(device_option, globals);
        checked_profile_name(from);
        checked_profile_name(to);
    }
    bool takes_device() const override { return true; }

    int run(Session& session) override {
        auto store = profile_store(session);
        if (!store) return EXIT_DEVICE_OR_SYSTEM;
        const hid::DeviceModel* model = profile_model(session, device_);
        if (model == nullptr) return EXIT_DEVICE_OR_SYSTEM;
        const hid::VidPid id{model->vendor_id, model->product_id};
        if (auto renamed = store->rename(id, from, to); !renamed) return session.failure(settings::printable(renamed.error()));
        session.out() << fmt::format("{}: profile {} renamed to {}\n", model->name, settings::printable(from),
                                     settings::printable(to));
        return EXIT_OK;
    }

private:
    std::optional<hid::VidPid> device_;
};

}  // namespace

void add_profile_rename_command(Parser& parser, CLI::App& group) {
    auto command = std::make_shared<ProfileRenameCommand>();
    CLI::App* app = parser.add(group, "rename", "Rename a profile; a profile of the new name is never replaced", command);
    add_device_option(*app, command->device_option);
    app->add_option("OLD", command->from, "The profile's name")->required();
    app->add_option("NEW", command->to, "Its new name")->required();
}

}  // namespace orvik::cli
