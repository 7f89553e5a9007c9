/*
 * Writes the `orvik agent status` report. It asks the session bus who owns the agent's name and
 * which process that is, asks the user systemd manager for the unit's file state and active state,
 * then lists each model's profile, the remembered settings and the last restore from the user's
 * files. Each bus question reuses one sd_bus_error, freed after each call, and a question that
 * fails becomes a sentence rather than an error. Only a failed write to out makes the exit status
 * non-zero.
 */
#include "status.hpp"
#include "orvik/settings/held_profile.hpp"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include "agent/agent.hpp"
#include "focus/focus_state.hpp"
#include "orvik/hid/exit_status.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "orvik/settings/agent_files.hpp"
#include "orvik/settings/user_folders.hpp"
#include "orvik/settings/profiles.hpp"
#include "orvik/settings/remembered.hpp"
#include "orvik/settings/state.hpp"
#include "orvik/settings/text.hpp"
#include "sd_bus_ptr.hpp"

namespace orvik::agent {

namespace {

constexpr const char* UNIT = settings::AGENT_UNIT;
// The systemd manager's bus name, object and interfaces, used by GetUnitFileState, GetUnit and the
// ActiveState property.
constexpr const char* SYSTEMD_SERVICE = "org.freedesktop.systemd1";
constexpr const char* SYSTEMD_OBJECT = "/org/freedesktop/systemd1";
constexpr const char* SYSTEMD_MANAGER = "org.freedesktop.systemd1.Manager";
constexpr const char* SYSTEMD_UNIT = "org.freedesktop.systemd1.Unit";
// A peer that does not answer must not hold the answer up for the bus's usual 25 s.
constexpr std::uint64_t CALL_TIMEOUT_USEC = 3'000'000;

// localtime_r writes into the caller's struct rather than a shared buffer; the result is local
// time, to the second.
std::string local_time(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&t, &local);
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", local);
}

// Nobody on the bus answers for the name.
bool nobody_there(const sd_bus_error& error) {
    // Both names mean the call reached nobody, as opposed to an owner that answered with an error
    // of its own.
    return sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

// running tells print_status whether the agent is worth asking for its focus lines.
struct AgentLine {
    std::string text;
    bool running = false;
};

// First GetNameOwner for the agent's well-known name, then GetConnectionUnixProcessID for the
// unique name it returns; the second answer only adds the pid, so when it fails the agent is still
// reported as running.
AgentLine agent_line(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetNameOwner", &error, &raw, "s", AGENT_BUS_NAME);
    MessagePtr reply(raw);
    const char* owner = nullptr;
    if (r < 0 || sd_bus_message_read(reply.get(), "s", &owner) < 0 || owner == nullptr) {
        // Only NAME_HAS_NO_OWNER means that no agent runs; any other failure, such as the 3 s
        // timeout, leaves the state unknown.
        const bool unowned = sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
        sd_bus_error_free(&error);
        return {unowned ? "agent: not running" : "agent: unknown (the session bus did not answer)"};
    }
    // Copied before the error is freed and the reply reset, because owner points into the reply
    // message.
    const std::string owner_name = owner;
    sd_bus_error_free(&error);
    std::uint32_t pid = 0;
    // Cleared before reuse so that reply.reset cannot take back the first message.
    raw = nullptr;
    const int p = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetConnectionUnixProcessID", &error, &raw, "s", owner_name.c_str());
    reply.reset(raw);
    sd_bus_error_free(&error);
    // A pid of 0 counts as not given; the line then names only the bus name.
    if (p < 0 || sd_bus_message_read(reply.get(), "u", &pid) < 0 || pid == 0)
        return {fmt::format("agent: running (it owns {} on the session bus)", AGENT_BUS_NAME), true};
    return {fmt::format("agent: running as process {} (it owns {} on the session bus)", pid, AGENT_BUS_NAME), true};
}

// The line naming the autostart entry that starts the agent at log-in, where there is one.
std::string autostart_line() {
    // Empty when there is no config home or no regular file at the entry's path. The error_code
    // overload turns a filesystem error into "no entry" instead of throwing.
    const auto config_home = settings::user_config_home();
    if (!config_home) return {};
    const std::filesystem::path entry = settings::agent_autostart_entry(*config_home);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(entry, ec)) return {};
    return fmt::format("at log-in: started by the autostart entry {}\n", settings::printable(entry.string()));
}

// The unit's lines, or the one line that no user service manager runs; and the autostart entry
// where that is what starts the agent.
std::string unit_lines(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(bus, SYSTEMD_SERVICE, SYSTEMD_OBJECT, SYSTEMD_MANAGER, "GetUnitFileState", &error,
                               &raw, "s", UNIT);
    MessagePtr reply(raw);
    // Only when no manager answers at all does the autostart entry become the whole answer for
    // this section.
    if (r < 0 && nobody_there(error)) {
        sd_bus_error_free(&error);
        return "service manager: no user service manager runs in this session\n" + autostart_line();
    }
    std::string lines;
    const char* file_state = nullptr;
    if (r < 0 || sd_bus_message_read(reply.get(), "s", &file_state) < 0 || file_state == nullptr) {
        // The manager knows no such unit file: not installed for this user.
        sd_bus_error_free(&error);
        if (std::string entry = autostart_line(); !entry.empty())
            return fmt::format("service manager: {} is not installed\n{}", UNIT, entry);
        return fmt::format("service manager: {} is not installed; `orvik agent enable` sets the agent up\n", UNIT);
    }
    // Copied for the same reason as owner above: file_state points into the reply that the GetUnit
    // call replaces.
    const std::string state = file_state;
    sd_bus_error_free(&error);

    // A unit never loaded is not running; GetUnit says "no such unit" then.
    std::string active = "inactive";
    raw = nullptr;
    r = sd_bus_call_method(bus, SYSTEMD_SERVICE, SYSTEMD_OBJECT, SYSTEMD_MANAGER, "GetUnit", &error, &raw, "s", UNIT);
    reply.reset(raw);
    const char* unit_path = nullptr;
    // A failure anywhere in GetUnit or the property read leaves active as "inactive", which is
    // printed as not running.
    if (r >= 0 && sd_bus_message_read(reply.get(), "o", &unit_path) >= 0 && unit_path != nullptr) {
        char* value = nullptr;
        sd_bus_error_free(&error);
        if (sd_bus_get_property_string(bus, SYSTEMD_SERVICE, unit_path, SYSTEMD_UNIT, "ActiveState", &error, &value) >= 0) {
            active = value;
            std::free(value);
        }
    }
    sd_bus_error_free(&error);
    // Any ActiveState other than the three named, for example "deactivating", reads as not
    // running.
    lines += fmt::format("service manager: {} is {}\n", UNIT,
                         active == "active"      ? "running"
                         : active == "activating" ? "starting"
                         : active == "failed"     ? "stopped after a failure"
                                                  : "not running");
    // These file states count as started at log-in; any other, such as "disabled" or "masked",
    // reads as not started.
    const bool enabled = state == "enabled" || state == "enabled-runtime" || state == "linked" || state == "alias";
    lines += fmt::format("at log-in: {}\n",
                         enabled ? fmt::format("started ({} is enabled)", UNIT)
                                 : std::string("not started; `orvik agent enable` starts it now and at every log-in"));
    return lines;
}

// One model's line, with the profile in use where the remembered settings are one.
std::string remembered_line(const settings::RememberedEntry& entry, const settings::ProfileStore* profiles) {
    std::string line = fmt::format("remembered: {} ({}), stored {}", settings::printable(entry.model_name),
                                   hid::to_string(entry.model), local_time(entry.stored));
    // profiles is null when the profile store could not be opened, and the profile part is then
    // left out.
    if (profiles != nullptr)
        if (auto profile = profiles->profile_in_use(entry.model))
            line += fmt::format("; profile {}", settings::printable(*profile));
    // A remembered entry with a recorded problem is still listed, with the reason added.
    if (entry.problem) line += fmt::format("; cannot be restored: {}", settings::printable(*entry.problem));
    return line;
}

}  // namespace

// The sections do not depend on each other: without a bus only the first two sections change, and
// a store that cannot be opened costs only its own section.
int print_status(std::ostream& out, std::ostream& err) {
    sd_bus* raw = nullptr;
    const int r = sd_bus_open_user(&raw);
    // A failed open leaves bus null whatever raw holds, and each of the two bus sections says once
    // why it has no answer.
    BusPtr bus(r >= 0 ? raw : nullptr);
    if (!bus) {
        out << "agent: unknown (there is no session bus to ask)\n";
        out << "service manager: unknown (there is no session bus to ask)\n";
    } else {
        // Set once for every call below, so a peer that hangs costs at most 3 s per question.
        sd_bus_set_method_call_timeout(bus.get(), CALL_TIMEOUT_USEC);
        const AgentLine agent = agent_line(bus.get());
        out << agent.text << '\n';
        if (agent.running)
            for (const std::string& line : focus::focus_status_lines(bus.get())) out << line << '\n';
        out << unit_lines(bus.get());
    }

    // Per model with profiles: the one its mice hold now, and how it came there.
    if (auto profiles = settings::ProfileStore::for_user())
        if (auto models = profiles->models())
            for (const hid::VidPid model : *models) {
                const hid::DeviceModel* known = hid::find_model(model.vendor_id, model.product_id);
                const std::string name = known ? fmt::format("{} ({})", known->name, hid::to_string(model))
                                               : hid::to_string(model);
                const auto on_mouse = settings::profile_on_mouse(*profiles, model);
                out << (on_mouse ? fmt::format("now on {}: profile {} ({})\n", name, settings::printable(on_mouse->profile),
                                               settings::reason_text(on_mouse->reason))
                                 : fmt::format("now on {}: no profile\n", name));
            }

    // A store or list that fails is a warning on err, not a line of output, so the exit status
    // stays 0.
    if (auto store = settings::RememberedStore::for_user()) {
        auto entries = store->list();
        if (!entries)
            err << fmt::format("warning: {}\n", entries.error());
        else if (entries->empty())
            out << "remembered: nothing; `orvik remember` keeps a mouse's settings\n";
        else {
            // The profile store is opened again here, apart from the section above; if that fails,
            // entries print without a profile.
            auto profiles = settings::ProfileStore::for_user();
            for (const settings::RememberedEntry& entry : *entries)
                out << remembered_line(entry, profiles ? &*profiles : nullptr) << '\n';
        }
    } else {
        err << fmt::format("warning: {}\n", store.error());
    }

    // No state folder and no recorded restore both read as "none yet".
    std::optional<settings::LastRestore> last;
    if (auto folder = settings::state_folder()) last = settings::read_last_restore(*folder);
    out << fmt::format("last restore: {}\n", last ? fmt::format("{}: {}", local_time(last->at), last->line)
                                                  : std::string("none yet"));
    out.flush();
    // main ignores SIGPIPE, so a reader that has gone away shows up here as a failed stream rather
    // than ending the process.
    return out ? EXIT_OK : EXIT_DEVICE_OR_SYSTEM;
}

}  // namespace orvik::agent
