// `orvik load FILE`: the settings of a settings file into the mouse.

#include <istream>
#include <memory>
#include <sstream>
#include <string>

#include "commands.hpp"
#include "parser.hpp"
#include "settings/commands.hpp"

namespace orvik::cli {

namespace {

class LoadCommand : public Command {
public:
    DeviceOption device_option;
    settings::LoadRequest request;

    void check(const GlobalOptions& globals) override { request.device = requested_device(device_option, globals); }
    bool takes_device() const override { return true; }

    int run(Session& session) override {
        auto context = session.open_context();
        if (!context) return EXIT_DEVICE_OR_SYSTEM;
        std::istringstream nothing;
        std::istream& in = session.env().in != nullptr ? *session.env().in : nothing;
        return settings::run_load(*context, request, in, session.out(), session.err());
    }
};

}  // namespace

void add_load_command(Parser& parser) {
    auto command = std::make_shared<LoadCommand>();
    CLI::App* app = parser.add(parser.app(), "load", "Send the settings of a file to a mouse", command);
    add_device_option(*app, command->device_option);
    app->add_option("FILE", command->request.file, "The settings file; - for standard input")->required();
    app->add_flag("--dry-run", command->request.dry_run, "Check the file and print what would be sent; send nothing");
    app->add_flag("--any-model", command->request.any_model,
                  "Accept a file saved from another model; settings this mouse lacks are skipped");
}

}  // namespace orvik::cli
