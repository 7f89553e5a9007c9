// `orvik profile show NAME`: a profile's file, whether it is in use, its applications and its
// settings as the file holds them.

#include <memory>
#include <ostream>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orvik/settings/text.hpp"
#include "command_line.hpp"
#include "profile.hpp"

namespace orvik::cli {

namespace {

class ProfileShowCommand : public Command {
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
        auto settings = store->load(id, name);
        if (!settings) return session.failure(settings::printable(settings.error()));
        auto apps = store->apps(id, name);
        if (!apps) session.err() << fmt::format("warning: {}\n", settings::printable(apps.error()));
        std::vector<std::string> shown;
        for (const std::string& app : apps.value_or(std::vector<std::string>{})) shown.push_back(settings::printable(app));

        std::ostream& out = session.out();
        out << fmt::format("profile {} of {}{}\n", settings::printable(name), model_label(*model),
                           store->profile_in_use(id) == name ? ", in use" : "");
        out << fmt::format("file: {}\n", store->file_of(id, name).string());
        out << fmt::format("applications: {}\n", shown.empty() ? std::string("none") : fmt::format("{}", fmt::join(shown, ", ")));
        out << settings::printable(settings::to_json(*settings)) << std::flush;
        return out ? EXIT_OK : EXIT_DEVICE_OR_SYSTEM;
    }

private:
    std::optional<hid::VidPid> device_;
};

}  // namespace

void add_profile_show_command(Parser& parser, CLI::App& group) {
    auto command = std::make_shared<ProfileShowCommand>();
    CLI::App* app = parser.add(group, "show", "Print a profile: its file, applications and settings", command);
    add_device_option(*app, command->device_option);
    add_name_argument(*app, command->name, "The profile's name");
}

}  // namespace orvik::cli
