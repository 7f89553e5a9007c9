// `orvik agent`: the program that puts remembered settings back whenever a mouse comes back and
// raises the low-battery notifications, running in the user's session; `enable`, `disable` and
// `status` look after its systemd user unit.

#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "orvik/settings/state.hpp"
#include "commands.hpp"
#include "command_line.hpp"

namespace orvik::cli {

namespace {

constexpr const char* UNIT = "orvik-agent.service";

enum class Action { Run, Enable, Disable, Status };

std::string command_text(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& word : argv) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Runs `systemctl --user ARGS... orvik-agent.service`.
udev::ProgramOutcome systemctl(Session& session, std::vector<std::string> args) {
    std::vector<std::string> argv{"systemctl", "--user"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.emplace_back(UNIT);
    return session.env().run_program(argv);
}

std::string local_time(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&t, &local);
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", local);
}

class AgentCommand : public Command {
public:
    Action action = Action::Run;
    bool no_tray = false;

    int run(Session& session) override {
        switch (action) {
        case Action::Run:
            if (!session.env().dbus.present()) return session.hand_over();
            return session.env().dbus.run_agent(session, !no_tray);
        case Action::Enable: return switch_unit(session, "enable", "the agent runs now and at every log-in");
        case Action::Disable: return switch_unit(session, "disable", "the agent is stopped and no longer started");
        case Action::Status: return status(session);
        }
        return EXIT_OK;
    }

private:
    static int switch_unit(Session& session, const char* verb, std::string_view result) {
        const std::vector<std::string> args{verb, "--now"};
        const udev::ProgramOutcome outcome = systemctl(session, args);
        const std::string shown = command_text({"systemctl", "--user", verb, "--now", UNIT});
        switch (outcome.kind) {
        case udev::ProgramOutcome::Kind::Exited:
            if (outcome.exit_status != 0)
                return session.failure(fmt::format("{} failed (exit status {})", shown, outcome.exit_status));
            session.out() << fmt::format("{}: {}\n", shown, result);
            return EXIT_OK;
        case udev::ProgramOutcome::Kind::NotFound:
            return session.failure(fmt::format(
                "systemctl is not installed: the agent's unit needs systemd; run `orvik agent` at log-in instead"));
        case udev::ProgramOutcome::Kind::Failed:
            return session.failure(fmt::format("cannot run {}: {}", shown, outcome.error));
        }
        return EXIT_OK;
    }

    static int status(Session& session) {
        std::ostream& out = session.out();
        const auto answer = [&](const char* query) -> std::optional<bool> {
            const udev::ProgramOutcome outcome = systemctl(session, {query, "--quiet"});
            if (outcome.kind != udev::ProgramOutcome::Kind::Exited) return std::nullopt;
            return outcome.exit_status == 0;
        };
        const std::optional<bool> active = answer("is-active");
        const std::optional<bool> enabled = answer("is-enabled");
        if (!active)
            out << "agent: unknown (systemctl cannot be run)\n";
        else
            out << fmt::format("agent: {}\n", *active ? fmt::format("running ({} is active)", UNIT) : "not running");
        if (enabled)
            out << fmt::format("at log-in: {}\n",
                               *enabled ? fmt::format("started ({} is enabled)", UNIT)
                                        : std::string("not started; `orvik agent enable` starts it now and at every "
                                                      "log-in"));
        print_remembered(out);
        std::optional<settings::LastRestore> last;
        if (auto folder = settings::state_folder()) last = settings::read_last_restore(*folder);
        out << fmt::format("last restore: {}\n", last ? fmt::format("{}: {}", local_time(last->at), last->line)
                                                      : std::string("none yet"));
        return EXIT_OK;
    }

    static void print_remembered(std::ostream&) {}
};

}  // namespace

void add_agent_command(Parser& parser) {
    auto command = std::make_shared<AgentCommand>();
    CLI::App* app = parser.add(parser.app(), "agent",
                               "Run in the background: put remembered settings back whenever a mouse appears or the "
                               "machine resumes, and warn when a mouse's battery runs low",
                               command);
    app->require_subcommand(0, 1);
    app->add_flag("--no-tray", command->no_tray, "Show no icon in the desktop's panel");
    const auto action = [&](const char* name, const char* description, Action chosen) {
        CLI::App* sub = app->add_subcommand(name, description);
        sub->final_callback([command, chosen] { command->action = chosen; });
    };
    action("enable", "Start the agent now and at every log-in (systemctl --user enable --now)", Action::Enable);
    action("disable", "Stop the agent and no longer start it at log-in (systemctl --user disable --now)",
           Action::Disable);
    action("status", "Say whether the agent runs, what is remembered and when it last restored a mouse",
           Action::Status);
}

}  // namespace orvik::cli
