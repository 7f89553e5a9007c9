// `orvik agent`: the program that puts remembered settings back whenever a mouse comes back and
// raises the low-battery notifications, running in the user's session; `enable` and `disable`
// start it at log-in or no longer (agent_startup.cpp), `status` says what runs, `stop` stops it.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands.hpp"
#include "command_line.hpp"
#include "commands/agent_startup.hpp"

namespace orvik::cli {

namespace {

enum class Action { Run, Enable, Disable, Status, Stop };

class AgentCommand : public Command {
public:
    Action action = Action::Run;
    bool no_tray = false;

    int run(Session& session) override {
        switch (action) {
        // The agent and its status talk D-Bus: orvik-agent runs them.
        case Action::Run: return session.hand_over();
        case Action::Enable: return enable_agent(session);
        case Action::Disable: return disable_agent(session);
        case Action::Status: return session.hand_over();
        case Action::Stop: return session.hand_over();
        }
        return EXIT_OK;
    }
};

}  // namespace

void add_agent_command(Parser& parser) {
    auto command = std::make_shared<AgentCommand>();
    CLI::App* app = parser.add(parser.app(), "agent",
                               "Run the agent in the foreground until stopped: put remembered settings back whenever a "
                               "mouse appears or the machine resumes, and warn when a mouse's battery runs low",
                               command);
    app->require_subcommand(0, 1);
    app->add_flag("--no-tray", command->no_tray, "Show no icon in the desktop's panel");
    const auto action = [&](const char* name, const char* description, Action chosen) {
        CLI::App* sub = app->add_subcommand(name, description);
        sub->final_callback([command, chosen] { command->action = chosen; });
    };
    action("enable",
           "Start the agent now and at every log-in: its systemd user unit, or an autostart entry where no user "
           "service manager runs",
           Action::Enable);
    action("disable", "Undo what enable did: stop the agent's unit, remove what enable wrote", Action::Disable);
    action("status", "Say whether the agent runs, what is remembered and when it last restored a mouse",
           Action::Status);
    action("stop", "Stop the running agent: its unit where the user service manager runs it, else the process",
           Action::Stop);
}

}  // namespace orvik::cli
