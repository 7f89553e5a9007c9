// `orvik profile delete NAME`: a profile and its application links removed.

#include <memory>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "orvik/settings/text.hpp"
#include "command_line.hpp"
#include "profile.hpp"

namespace orvik::cli {

namespace {

class ProfileDeleteCommand : public Command {
public:
    DeviceOption device_option;
    std::string name;

    void check(const GlobalOptions& globals) override {
        device_ = requested_device(device_option, globals);
        checked_profile_name(name);
    }
    bool takes_device() const override { return true; }

    int run(Session& session) override {
        auto store = profile_store(session);
        if (!store) return EXIT_DEVICE_OR_SYSTEM;
        const hid::DeviceModel* model = profile_model(session, device_);
        if (model == nullptr) return EXIT_DEVICE_OR_SYSTEM;
        const hid::VidPid id{model->vendor_id, model->product_id};
        const bool was_in_use = store->profile_in_use(id) == name;
        if (auto removed = store->remove(id, name); !removed) return session.failure(settings::printable(removed.error()));
        session.out() << fmt::format("{}: profile {} deleted{}\n", model->name, settings::printable(name),
                                     was_in_use ? "; the remembered settings stay as they are" : "");
        return EXIT_OK;
    }

private:
    std::optional<hid::VidPid> device_;
};

}  // namespace

void add_profile_delete_command(Parser& parser, CLI::App& group) {
    auto command = std::make_shared<ProfileDeleteCommand>();
    CLI::App* app = parser.add(group, "delete", "Delete a profile and its application links", command);
    add_device_option(*app, command->device_option);
    add_name_argument(*app, command->name, "The profile's name");
}

}  // namespace orvik::cli
