// `orvik remembered`: which models have remembered settings, and when they were stored.

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "commands.hpp"
#include "json_output.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "orvik/settings/profiles.hpp"
#include "orvik/settings/remembered.hpp"
#include "orvik/settings/text.hpp"
#include "command_line.hpp"
#include "profile.hpp"

namespace orvik::cli {

namespace {

// to_time_t drops sub-second precision, so both text forms below show whole seconds.
std::time_t seconds_of(std::chrono::system_clock::time_point time) { return std::chrono::system_clock::to_time_t(time); }

// Local time for a person: "2026-12-17 11:08:36".
std::string local_text(std::chrono::system_clock::time_point time) {
    // fmt::localtime converts in the process's time zone, so the same entry can read differently
    // on another machine.
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(seconds_of(time)));
}

// UTC for a program: "2026-12-17T11:08:36Z".
std::string utc_text(std::chrono::system_clock::time_point time) {
    // fmt::gmtime gives UTC, which is why the trailing Z in the format is literal and correct.
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(seconds_of(time)));
}

// RememberedCommand lists each store entry as either a JSON array (--json) or one text line per
// entry, adding the profile in use where there is one.
class RememberedCommand : public Command {
public:
    bool json = false;

    int run(Session& session) override {
        auto store = session.remembered_store();
        if (!store) return EXIT_DEVICE_OR_SYSTEM;
        auto entries = store->list();
        if (!entries) return session.failure(entries.error());
        // The profile last used, where the remembered settings are still its own.
        const auto profiles = profile_store(session);
        // A profile store that cannot be opened fails the whole command, even though the entries
        // were already listed.
        if (!profiles) return EXIT_DEVICE_OR_SYSTEM;
        // Returns an optional profile name per entry; the JSON branch calls it twice per entry,
        // once to test and once to read.
        auto in_use = [&](const settings::RememberedEntry& e) { return profiles->profile_in_use(e.model); };
        std::ostream& out = session.out();
        if (json) {
            Json list = Json::array();
            // In JSON, stored is UTC text while the text output uses local time; problem and
            // profile become null when absent.
            for (const settings::RememberedEntry& e : *entries)
                list.push_back(Json{{"vid_pid", hid::to_string(e.model)},
                                    {"model", json_text(e.model_name)},
                                    {"stored", utc_text(e.stored)},
                                    {"file", json_text(e.file.string())},
                                    {"problem", e.problem ? json_text(*e.problem) : Json(nullptr)},
                                    {"profile", in_use(e) ? json_text(*in_use(e)) : Json(nullptr)}});
            // An empty store still prints a JSON array here; the "nothing remembered" message is
            // only for text output.
            out << json_document(list);
        } else if (entries->empty()) {
            out << fmt::format("nothing remembered (orvik remember stores a mouse's settings in {})\n",
                               store->directory().string());
        } else {
            for (const settings::RememberedEntry& e : *entries) {
                // A name read from a file, and the file's name, may hold anything.
                const std::optional<std::string> profile = in_use(e);
                out << fmt::format("{}  {}  stored {}{}\n", hid::to_string(e.model), settings::printable(e.model_name),
                                   local_text(e.stored),
                                   profile ? fmt::format("  profile {}", settings::printable(*profile)) : std::string());
                // An entry with a problem is still listed, followed by an indented reason line.
                if (e.problem) out << fmt::format("  cannot be restored: {}\n", settings::printable(*e.problem));
            }
        }
        return EXIT_OK;
    }
};

}  // namespace

void add_remembered_command(Parser& parser) {
    auto command = std::make_shared<RememberedCommand>();
    CLI::App* app = parser.add(parser.app(), "remembered",
                               "List the models whose settings are remembered, and when they were stored", command);
    app->add_flag("--json", command->json, "Print a JSON array");
}

}  // namespace orvik::cli
