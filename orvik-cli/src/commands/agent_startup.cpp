/*
 * Installs and removes what starts the agent at log-in. places() finds the unit and autostart
 * paths under the config home. enable_agent writes the unit when `systemctl --user
 * show-environment` succeeds, and the autostart entry otherwise. The unit route prefers a unit
 * systemd already knows; it writes its own only when there is none, then reloads and enables it
 * with --now. disable_agent stops and disables the unit when enabled or active, and deletes only
 * files whose first line is MARK. Every systemctl call goes through the session's Environment
 * runner, and each failure is reported with session.failure.
 */
#include "commands/agent_startup.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "session.hpp"
#include "orvik/hid/utf8.hpp"
#include "orvik/settings/input_file.hpp"
#include "orvik/settings/output_file.hpp"
#include "orvik/settings/remembered.hpp"

namespace orvik::cli {

namespace fs = std::filesystem;

namespace {

// The first line of every file `enable` writes; `disable` removes a file only when it starts so.
constexpr std::string_view MARK = "# Written by `orvik agent enable`; `orvik agent disable` removes it.";
// Appended to each success message of enable.
constexpr const char* UNDO_HINT = "`orvik agent disable` undoes it";

// Characters that need no quoting in either file format. Any other character, including a space or
// '%', makes the whole program word quoted.
bool plain_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+,:@").find(c) != std::string_view::npos;
}

// What both files need of the path: absolute, UTF-8 text (both formats are), no control character.
std::expected<void, std::string> check_program(const fs::path& program) {
    // On POSIX, native() is the raw byte string of the path.
    const std::string& text = program.native();
    if (!program.is_absolute())
        return std::unexpected(fmt::format("{} is not an absolute path; cannot start it at log-in", text));
    // Steps one UTF-8 sequence at a time. Multi-byte sequences start with bytes of 0x80 or more,
    // so only single-byte characters can match the control test below. For example, "/opt/a\tb"
    // fails on its tab (0x09).
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = hid::utf8_sequence_length(std::string_view(text).substr(at));
        if (length == 0)
            return std::unexpected("the path of orvik-agent is not UTF-8 text; cannot start it at log-in from there");
        // The cast keeps bytes of 0x80 or more from comparing as negative, which would otherwise
        // make every non-ASCII path read as holding a control character.
        if (static_cast<unsigned char>(text[at]) < 0x20 || text[at] == 0x7f)
            return std::unexpected("the path of orvik-agent holds a control character; cannot start it at log-in "
                                   "from there");
        at += length;
    }
    return {};
}

// The program as the first word of ExecStart: in double quotes where it must be, % doubled (a
// specifier otherwise), $ as it is (the program word is never a variable). systemd takes no quote
// or backslash in the name of the program it starts, in any spelling.
std::expected<std::string, std::string> unit_word(const std::string& path) {
    // A quote or backslash is refused outright rather than escaped.
    if (path.find_first_of("'\"\\") != std::string::npos)
        return std::unexpected(fmt::format("the path of orvik-agent, {}, holds a quote or a backslash, which systemd "
                                           "does not take in the name of a program it starts; build Orvik in a "
                                           "folder without one",
                                           path));
    // Example: "/opt/100%/orvik-agent" is not plain because of '%', so it becomes
    // "\"/opt/100%%/orvik-agent\"". "/usr/bin/orvik-agent" is left as it is.
    const bool plain = std::ranges::all_of(path, plain_character);
    std::string word = plain ? "" : "\"";
    for (const char c : path) {
        // Each '%' is written twice; every other character once.
        if (c == '%') word += c;
        word += c;
    }
    if (!plain) word += '"';
    return word;
}

// The program as the first word of a desktop entry's Exec: in double quotes where it must be, with
// that form's escapes, then the backslashes of the key's string value doubled. A % would be "%%"
// for the format, but GLib's launcher (GNOME, Xfce, Cinnamon, MATE) looks for the program by the
// path with "%%" in it and does not start it.
std::expected<std::string, std::string> exec_word(const std::string& path) {
    // Refused before quoting, so no '%' ever reaches the Exec value.
    if (path.find('%') != std::string::npos)
        return std::unexpected(fmt::format("the path of orvik-agent, {}, holds a \"%\", which desktops do not "
                                           "start from an autostart entry; build Orvik in a folder without one",
                                           path));
    const bool plain = std::ranges::all_of(path, plain_character);
    std::string quoted = plain ? "" : "\"";
    for (const char c : path) {
        if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
        quoted += c;
    }
    if (!plain) quoted += '"';
    std::string word;
    // This second pass doubles every backslash, including those just added. For "/a$b/x", quoting
    // gives "\"/a\\$b/x\"" (escaped $ inside quotes), and this pass turns that into
    // "\"/a\\\\$b/x\"".
    for (const char c : quoted) {
        if (c == '\\') word += '\\';
        word += c;
    }
    return word;
}

using Outcome = udev::ProgramOutcome;

// Every call is prefixed with `systemctl --user`. run_quiet_program is used when the environment
// sets it, and run_program otherwise.
Outcome systemctl(Session& session, std::vector<std::string> args) {
    std::vector<std::string> argv{"systemctl", "--user"};
    argv.insert(argv.end(), args.begin(), args.end());
    Environment& env = session.env();
    return env.run_quiet_program ? env.run_quiet_program(argv) : env.run_program(argv);
}

// A program not found, ended by a signal, or exiting non-zero all count as failure.
bool succeeded(const Outcome& outcome) { return outcome.kind == Outcome::Kind::Exited && outcome.exit_status == 0; }

// A user service manager answers: systemctl is there and reaches it.
bool user_manager_runs(Session& session) { return succeeded(systemctl(session, {"show-environment"})); }

struct Places {
    fs::path unit;       // .../systemd/user/orvik-agent.service
    fs::path autostart;  // .../autostart/orvik-agent.desktop
};

// An explicit config_home in the environment wins over user_config_home(). When neither gives one,
// the error is reported here, and callers turn nullopt into EXIT_DEVICE_OR_SYSTEM.
std::optional<Places> places(Session& session) {
    fs::path config_home;
    if (session.env().config_home) {
        config_home = *session.env().config_home;
    } else if (auto found = settings::user_config_home()) {
        config_home = *found;
    } else {
        session.failure(found.error());
        return std::nullopt;
    }
    return Places{config_home / "systemd" / "user" / AGENT_UNIT, settings::agent_autostart_entry(config_home)};
}

// Whether `file` is one that `enable` wrote: its first line is the mark.
bool written_by_enable(const fs::path& file) {
    // Read with the bound and the file-type check of settings files: a FIFO or a device by that
    // name is not ours, and is not waited on.
    const auto text = settings::read_settings_text_if_present(file);
    // Both layers of the result must hold text; a missing or unreadable file gives false. The mark
    // plus "\n" must be the whole first line, not just its beginning.
    return text && *text && (*text)->starts_with(std::string(MARK) + "\n");
}

std::expected<void, std::string> write_with_folders(const fs::path& file, const std::string& text) {
    std::error_code ec;
    // create_directories succeeds without error when the folders already exist.
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", file.parent_path().string(), ec.message()));
    // The file is written atomically once its folder exists.
    return settings::write_file_atomically(file, text);
}

std::expected<void, std::string> remove_file(const fs::path& file) {
    // A file that is already gone counts as removed, so disable can be run twice. errno is read
    // straight after unlink, before any call could change it.
    if (::unlink(file.c_str()) == 0 || errno == ENOENT) return {};
    return std::unexpected(fmt::format("cannot remove {}: {}", file.string(), std::strerror(errno)));
}

int missing_program(Session& session) {
    return session.failure(
        "the orvik-agent program is missing (it belongs beside orvik, or in libexec/orvik of an installation), so "
        "there is nothing to start at log-in");
}

int failed_to_run(Session& session, const Outcome& outcome) {
    // NotFound gets its own message; any other outcome reports its error text.
    return session.failure(outcome.kind == Outcome::Kind::NotFound ? std::string("systemctl is not installed")
                                                                   : outcome.error);
}

int enable_by_unit(Session& session, const Places& at) {
    const fs::path& program = session.env().agent_program;
    // Checked before anything is written, so the rollbacks below can tell a unit this run created
    // from one an earlier enable left.
    const bool own_unit = written_by_enable(at.unit);
    // The packaged unit (or one of the user's own) is the one to enable; a unit this command wrote
    // before is written again, so that it follows the build it was run from.
    const bool installed_unit = !own_unit && succeeded(systemctl(session, {"cat", AGENT_UNIT}));
    bool wrote = false;
    if (!installed_unit) {
        if (program.empty()) return missing_program(session);
        auto text = agent_unit_text(program);
        if (!text) return session.failure(text.error());
        if (auto written = write_with_folders(at.unit, *text); !written) return session.failure(written.error());
        wrote = true;
        // daemon-reload makes the manager read the new file. On failure only a newly created unit
        // is deleted; an overwritten own unit stays with its new text.
        if (const Outcome reload = systemctl(session, {"daemon-reload"}); !succeeded(reload)) {
            if (!own_unit) (void)remove_file(at.unit);
            return session.failure("the user service manager did not take the new unit " + at.unit.string());
        }
    }
    if (const Outcome enabled = systemctl(session, {"enable", "--now", AGENT_UNIT}); !succeeded(enabled)) {
        // systemctl missing or not exiting normally is reported as such; a non-zero exit falls
        // through to the rollback.
        if (enabled.kind != Outcome::Kind::Exited) return failed_to_run(session, enabled);
        // The unit is deleted and the manager reloaded only when this run created the file; the
        // reload's result is ignored.
        if (wrote && !own_unit) {
            (void)remove_file(at.unit);
            (void)systemctl(session, {"daemon-reload"});
        }
        return session.failure(fmt::format("systemd could not enable and start {}; `journalctl --user -u {}` may "
                                           "say why",
                                           AGENT_UNIT, AGENT_UNIT));
    }
    // The message names the written file and program only when this run wrote the unit.
    if (wrote)
        session.out() << fmt::format("The agent runs now and at every log-in: the user unit {} starts {}. {}.\n",
                                     at.unit.string(), program.string(), UNDO_HINT);
    else
        session.out() << fmt::format("The agent runs now and at every log-in: the user unit {} is enabled. {}.\n",
                                     AGENT_UNIT, UNDO_HINT);
    return EXIT_OK;
}

// No systemctl is involved here. The entry is only written, and the agent is not started for the
// current session.
int enable_by_autostart(Session& session, const Places& at) {
    const fs::path& program = session.env().agent_program;
    if (program.empty()) return missing_program(session);
    auto text = agent_autostart_text(program);
    if (!text) return session.failure(text.error());
    // An entry written by enable is overwritten; any other file at that path stops the command.
    if (fs::exists(at.autostart) && !written_by_enable(at.autostart))
        return session.failure(fmt::format("{} exists and was not written by orvik; it is left as it is",
                                           at.autostart.string()));
    if (auto written = write_with_folders(at.autostart, *text); !written) return session.failure(written.error());
    session.out() << fmt::format(
        "No user service manager runs, so the desktop starts the agent at every log-in through the autostart entry "
        "{}. It is not started now: run `orvik agent &` for this session. {}.\n",
        at.autostart.string(), UNDO_HINT);
    return EXIT_OK;
}

}  // namespace

// Type=dbus with BusName tells systemd the service has started once it holds that bus name.
// Restart=on-failure restarts it only after an unclean exit.
std::expected<std::string, std::string> agent_unit_text(const fs::path& program) {
    if (auto usable = check_program(program); !usable) return std::unexpected(usable.error());
    const auto word = unit_word(program.native());
    if (!word) return std::unexpected(word.error());
    return fmt::format(
        "{}\n"
        "[Unit]\n"
        "Description=Orvik agent: remembered mouse settings put back, low-battery warnings\n"
        "Documentation=man:orvik(1)\n"
        "After=graphical-session.target\n"
        "\n"
        "[Service]\n"
        "Type=dbus\n"
        "BusName=org.orvik.Agent\n"
        "ExecStart={} agent\n"
        "Restart=on-failure\n"
        "\n"
        "[Install]\n"
        "WantedBy=default.target graphical-session.target\n",
        MARK, *word);
}

// Both texts begin with MARK, which is what written_by_enable later looks for.
std::expected<std::string, std::string> agent_autostart_text(const fs::path& program) {
    if (auto usable = check_program(program); !usable) return std::unexpected(usable.error());
    const auto word = exec_word(program.native());
    if (!word) return std::unexpected(word.error());
    return fmt::format(
        "{}\n"
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Orvik agent\n"
        "Comment=Puts remembered mouse settings back and warns when a battery runs low\n"
        "Exec={} agent\n"
        "Icon=orvik\n"
        "Terminal=false\n"
        "NoDisplay=true\n",
        MARK, *word);
}

int enable_agent(Session& session) {
    const std::optional<Places> at = places(session);
    if (!at) return EXIT_DEVICE_OR_SYSTEM;
    // The choice is made each time from whether the user service manager answers now.
    return user_manager_runs(session) ? enable_by_unit(session, *at) : enable_by_autostart(session, *at);
}

int disable_agent(Session& session) {
    const std::optional<Places> at = places(session);
    if (!at) return EXIT_DEVICE_OR_SYSTEM;
    // Both are read before anything is removed, so the messages below describe the state this
    // command found.
    const bool own_unit = written_by_enable(at->unit);
    const bool own_autostart = written_by_enable(at->autostart);
    bool undone = false;

    if (user_manager_runs(session)) {
        // A unit that is only active, or only enabled, is still stopped and disabled by one
        // `disable --now`.
        const bool enabled = succeeded(systemctl(session, {"is-enabled", "--quiet", AGENT_UNIT}));
        const bool active = succeeded(systemctl(session, {"is-active", "--quiet", AGENT_UNIT}));
        if (enabled || active) {
            if (const Outcome disabled = systemctl(session, {"disable", "--now", AGENT_UNIT}); !succeeded(disabled)) {
                if (disabled.kind != Outcome::Kind::Exited) return failed_to_run(session, disabled);
                return session.failure(fmt::format("systemd could not stop and disable {}", AGENT_UNIT));
            }
            session.out() << fmt::format("The agent is stopped and no longer started at log-in ({} is disabled).\n",
                                         AGENT_UNIT);
            undone = true;
        }
        // Our own unit file is deleted after the disable, then daemon-reload lets the manager
        // forget it; the reload's result is ignored.
        if (own_unit) {
            if (auto removed = remove_file(at->unit); !removed) return session.failure(removed.error());
            (void)systemctl(session, {"daemon-reload"});
        }
    } else if (own_unit) {
        // Without a user service manager there is nothing to stop, so our own unit file is just
        // deleted.
        if (auto removed = remove_file(at->unit); !removed) return session.failure(removed.error());
    }
    if (own_unit) {
        session.out() << fmt::format("Removed the user unit {}.\n", at->unit.string());
        undone = true;
    }
    // Handled whichever manager state was found; an agent already running from the entry is left
    // running.
    if (own_autostart) {
        if (auto removed = remove_file(at->autostart); !removed) return session.failure(removed.error());
        session.out() << fmt::format(
            "Removed the autostart entry {}: the agent is no longer started at log-in. One running now keeps "
            "running until you log out or choose Quit in its menu.\n",
            at->autostart.string());
        undone = true;
    }
    // Finding nothing to undo is not an error: the exit status stays EXIT_OK.
    if (!undone) session.out() << "The agent was not enabled: nothing to undo.\n";
    return EXIT_OK;
}

}  // namespace orvik::cli
