// `orvik save FILE`: the mouse's settings into a settings file.

#include <memory>
#include <string>

#include "commands.hpp"
#include "parser.hpp"
#include "settings/commands.hpp"

namespace orvik::cli {

namespace {

class SaveCommand : public Command {
public:
    DeviceOption device_option;
    std::string file;

    void check(const GlobalOptions& globals) override { device_ = requested_device(device_option, globals); }
    bool takes_device() const override { return true; }

    int run(Session& session) override {
        auto context = session.open_context();
        if (!context) return EXIT_DEVICE_OR_SYSTEM;
        return settings::run_save(*context, {device_, file}, session.out(), session.err());
    }

private:
    std::optional<hid::VidPid> device_;
};

}  // namespace

void add_save_command(Parser& parser) {
    auto command = std::make_shared<SaveCommand>();
    CLI::App* app = parser.add(parser.app(), "save", "Save every setting of a mouse to a file", command);
    add_device_option(*app, command->device_option);
    app->add_option("FILE", command->file, "The settings file; - for standard output")->required();
}

}  // namespace orvik::cli
