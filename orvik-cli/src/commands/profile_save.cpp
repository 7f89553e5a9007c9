// `orvik profile save NAME`: the mouse's current settings, with the effects orvik noted, kept as a
// profile of its model.

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "orvik/settings/effect_note.hpp"
#include "orvik/settings/text.hpp"
#include "orvik/settings/transfer.hpp"
#include "command_line.hpp"
#include "profile.hpp"

namespace orvik::cli {

namespace {

class ProfileSaveCommand : public NamedProfileCommand {
public:
    int run(Session& session) override {
        // The store is reached first, so a store failure ends the command before any mouse is
        // opened.
        auto store = profile_store(session);
        if (!store) return EXIT_DEVICE_OR_SYSTEM;
        // device_ holds the -d VID:PID or is empty, in which case the session picks the mouse.
        auto opened = session.open_device(device_);
        if (!opened) return EXIT_DEVICE_OR_SYSTEM;
        const hid::Device& device = opened->device;
        // Everything is read before anything is written: a failure leaves the profile as it was.
        auto saved = settings::read_settings(device);
        if (!saved) return session.failure(fmt::format("{}; the profile was not saved", saved.error()));
        // Warnings and the note of effects go to the error stream and do not stop the save.
        for (const std::string& warning : saved->warnings) session.err() << fmt::format("warning: {}\n", warning);
        if (const std::string line = settings::noted_effects_line(saved->noted); !line.empty())
            session.err() << fmt::format("note: {}\n", line);
        // Listing the existing names only decides the wording: if the list cannot be read it
        // counts as empty and the message says "saved" even when a profile was replaced.
        const auto existing = store->list(saved->settings.vid_pid).value_or(std::vector<std::string>{});
        const bool replaced = std::ranges::find(existing, name) != existing.end();
        // No model is passed: the profile is kept under the VID:PID read from the device along
        // with its settings.
        auto file = store->save(name, saved->settings);
        if (!file) return session.failure(file.error());
        session.out() << fmt::format("{}: profile {} {} in {}\n", device.model().name, settings::printable(name),
                                     replaced ? "replaced" : "saved", file->string());
        return EXIT_OK;
    }
};

}  // namespace

void add_profile_save_command(Parser& parser, CLI::App& group) {
    auto command = std::make_shared<ProfileSaveCommand>();
    CLI::App* app = parser.add(group, "save", "Keep the mouse's current settings as a profile (replacing one of that name)",
                               command);
    add_device_option(*app, command->device_option);
    add_name_argument(*app, command->name, "The profile's name");
}

}  // namespace orvik::cli
