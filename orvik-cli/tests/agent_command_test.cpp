// `orvik agent`, `orvik agent status` and `orvik battery --notify` go to the orvik-agent program;
// `agent enable` and `disable` run systemctl --user.

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        {{"agent", "status"}, true},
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

}  // namespace
}  // namespace orvik::cli
