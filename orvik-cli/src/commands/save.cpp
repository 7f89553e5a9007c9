// `orvik save FILE`: every setting of the mouse into a settings file; "-" is standard output.

#include <memory>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "commands.hpp"
#include "orvik/settings/output_file.hpp"
#include "command_line.hpp"
#include "orvik/settings/effect_note.hpp"
#include "orvik/settings/file.hpp"
#include "orvik/settings/transfer.hpp"

namespace orvik::cli {

namespace {

class SaveCommand : public Command {
public:
    DeviceOption device_option;
    std::string file;

    void check(const GlobalOptions& globals) override { device_ = requested_device(device_option, globals); }
    bool takes_device() const override { return true; }

    int run(Session& session) override {
        auto opened = session.open_device(device_);
        if (!opened) return EXIT_DEVICE_OR_SYSTEM;
        const hid::Device* device = &opened->device;
        // Everything is read before anything is written: a failure leaves no file behind.
        auto saved = settings::read_settings(*device);
        if (!saved) return session.failure(fmt::format("{}; nothing was saved", saved.error()));
        for (const std::string& warning : saved->warnings) session.err() << fmt::format("warning: {}\n", warning);
        if (const std::string line = settings::noted_effects_line(saved->noted); !line.empty())
            session.err() << fmt::format("note: {}\n", line);

        const std::string document = settings::to_json(saved->settings);
        if (file == "-") {
            session.out() << document << std::flush;
            // A failed write is said once, where every run checks its output.
            return session.out() ? EXIT_OK : EXIT_DEVICE_OR_SYSTEM;
        }
        if (auto written = settings::write_file_atomically(file, document); !written) return session.failure(written.error());
        session.out() << fmt::format("{}: settings saved to {}\n", device->model().name, file);
        return EXIT_OK;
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
