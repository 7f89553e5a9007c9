// `orvik agent` and `orvik battery --notify` go to the orvik-agent program; `agent enable`,
// `disable` and `status` run systemctl --user and read the agent's note.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "orvik/settings/state.hpp"
#include "cli_fixture.hpp"

namespace orvik::cli {
namespace {

using Argv = std::vector<std::string>;

// Points XDG_STATE_HOME at a scratch folder for the test's duration.
class StateHome {
public:
    StateHome() {
        if (const char* old = std::getenv("XDG_STATE_HOME")) old_ = old;
        ::setenv("XDG_STATE_HOME", scratch_.path().c_str(), 1);
    }
    ~StateHome() {
        if (old_)
            ::setenv("XDG_STATE_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }
    std::filesystem::path folder() const { return scratch_.path() / "orvik"; }

private:
    test::ScratchDir scratch_;
    std::optional<std::string> old_;
};

TEST(AgentCommand, WhatNeedsDbusIsHandedOverAndNothingElse) {
    struct Case {
        Argv args;
        bool handed_over;
    };
    const Case cases[] = {
        {{"agent"}, true},
        {{"--simulate", "agent"}, true},
        {{"battery", "--notify"}, true},
        {{"battery", "--watch", "--notify"}, true},
        {{"battery"}, false},
        {{"agent", "status"}, false},
        {{"agent", "enable"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        StateHome state;
        test::CliHarness cli;
        cli.bus->plug(0x0062);
        cli.run(c.args);
        EXPECT_EQ(cli.hand_overs, c.handed_over ? 1u : 0u);
        if (c.handed_over) {
            EXPECT_EQ(cli.bus->open_count(), 0u) << "nothing was opened before handing over";
        }
    }
}

TEST(AgentCommand, EnableAndDisableRunSystemctlAndSayWhatFailed) {
    using Kind = udev::ProgramOutcome::Kind;
    struct Case {
        Argv args;
        udev::ProgramOutcome outcome;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {{"agent", "enable"}, {Kind::Exited, 0, ""}, 0,
         "systemctl --user enable --now orvik-agent.service: the agent runs now and at every log-in\n", ""},
        {{"agent", "disable"}, {Kind::Exited, 0, ""}, 0,
         "systemctl --user disable --now orvik-agent.service: the agent is stopped and no longer started\n", ""},
        {{"agent", "enable"}, {Kind::Exited, 1, ""}, 1, "",
         "error: systemctl --user enable --now orvik-agent.service failed (exit status 1)\n"},
        {{"agent", "enable"}, {Kind::NotFound, 0, "not found"}, 1, "",
         "error: systemctl is not installed: the agent's unit needs systemd; run `orvik agent` at log-in instead\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        test::CliHarness cli;
        cli.program_outcome = c.outcome;
        const test::RunResult r = cli.run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        ASSERT_EQ(cli.programs_run.size(), 1u);
        EXPECT_EQ(cli.programs_run[0], (Argv{"systemctl", "--user", c.args[1], "--now", "orvik-agent.service"}));
    }
}

TEST(AgentCommand, StatusSaysWhatRunsAndTheLastRestore) {
    StateHome state;
    test::CliHarness cli;
    cli.program_outcome = {udev::ProgramOutcome::Kind::Exited, 3, ""};  // inactive, not enabled
    test::RunResult r = cli.run({"agent", "status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(cli.programs_run, (std::vector<Argv>{{"systemctl", "--user", "is-active", "--quiet", "orvik-agent.service"},
                                                   {"systemctl", "--user", "is-enabled", "--quiet", "orvik-agent.service"}}));
    EXPECT_NE(r.out.find("agent: not running\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("at log-in: not started; `orvik agent enable` starts it now and at every log-in\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("last restore: none yet\n"), std::string::npos) << r.out;

    const std::string line = "Norvel Beryl (Receiver): restored 1532-0062.json: DPI set to 1600";
    ASSERT_TRUE(settings::note_last_restore(state.folder(), {std::chrono::system_clock::now(), line}));
    cli.program_outcome = {udev::ProgramOutcome::Kind::Exited, 0, ""};
    r = cli.run({"agent", "status"});
    EXPECT_NE(r.out.find("agent: running (orvik-agent.service is active)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("at log-in: started (orvik-agent.service is enabled)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": " + line + "\n"), std::string::npos) << r.out;

    // A damaged note reads as none rather than as a wrong time.
    std::ofstream(state.folder() / "agent-last-restore") << "yesterday\tsomething\n";
    r = cli.run({"agent", "status"});
    EXPECT_NE(r.out.find("last restore: none yet\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orvik::cli
