// `orvik remember`: what the mouse holds now, kept for `orvik restore` and the agent.

#include <memory>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "commands.hpp"
#include "orvik/settings/effect_note.hpp"
#include "orvik/settings/restore.hpp"
#include "command_line.hpp"

namespace orvik::cli {

namespace {

// check runs before run and fixes device_ from this command's --device option together with the
// global options; run then asks the session to open that device.
class RememberCommand : public Command {
public:
    DeviceOption device_option;

    void check(const GlobalOptions& globals) override { device_ = requested_device(device_option, globals); }
    bool takes_device() const override { return true; }

    int run(Session& session) override {
        auto store = session.remembered_store();
        // The remembered store and the device must both open before anything is read; either
        // failing returns EXIT_DEVICE_OR_SYSTEM with no message printed here.
        if (!store) return EXIT_DEVICE_OR_SYSTEM;
        auto opened = session.open_device(device_);
        if (!opened) return EXIT_DEVICE_OR_SYSTEM;
        const hid::Device& device = opened->device;
        auto remembered = settings::remember(device, *store);
        // The library's error gets "nothing was remembered" appended and goes to session.failure,
        // whose return value becomes the exit status.
        if (!remembered) return session.failure(fmt::format("{}; nothing was remembered", remembered.error()));
        for (const std::string& warning : remembered->warnings) session.err() << fmt::format("warning: {}\n", warning);
        // The note line is printed only when noted_effects_line gives non-empty text.
        if (const std::string line = settings::noted_effects_line(remembered->noted); !line.empty())
            session.err() << fmt::format("note: {}\n", line);
        // The reported path is the file settings::remember wrote, not one built here.
        session.out() << fmt::format("{}: settings remembered in {}\n", device.model().name, remembered->file.string());
        return EXIT_OK;
    }

private:
    std::optional<hid::VidPid> device_;
};

}  // namespace

void add_remember_command(Parser& parser) {
    auto command = std::make_shared<RememberCommand>();
    CLI::App* app = parser.add(parser.app(), "remember",
                               "Remember the mouse's current settings, for orvik restore and the agent", command);
    add_device_option(*app, command->device_option);
}

}  // namespace orvik::cli
