// `orvik agent`: the program that puts remembered settings back whenever a mouse comes back and
// raises the low-battery notifications, running in the user's session; `enable`, `disable` and
// `status` look after its systemd user unit.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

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

class AgentCommand : public Command {
public:
    Action action = Action::Run;
    bool no_tray = false;

    int run(Session& session) override {
        switch (action) {
        // The agent and its status talk D-Bus: orvik-agent runs them.
        case Action::Run: return session.hand_over();
        case Action::Enable: return switch_unit(session, "enable", "the agent runs now and at every log-in");
        case Action::Disable: return switch_unit(session, "disable", "the agent is stopped and no longer started");
        case Action::Status: return session.hand_over();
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
