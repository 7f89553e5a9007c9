// `orvik agent`, `orvik agent status` and `orvik battery --notify` go to the orvik-agent program;
// `agent enable` and `disable` start it at log-in through the user's service manager or the
// desktop's autostart.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "commands/agent_startup.hpp"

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

// The user's service manager as systemctl shows it: whether one runs, whether the packaged unit is
// installed, and what enable, disable and daemon-reload did to it.
struct FakeUserSystemd {
    bool runs = true;
    bool installed_unit = false;
    bool fail_enable = false;
    std::filesystem::path config_home;
    bool enabled = false;
    std::size_t reloads = 0;

    udev::ProgramOutcome operator()(const Argv& argv) {
        using Kind = udev::ProgramOutcome::Kind;
        if (!runs) return {Kind::Exited, 1, ""};
        const std::string& verb = argv.at(2);
        const auto answer = [](bool yes) { return udev::ProgramOutcome{Kind::Exited, yes ? 0 : 1, ""}; };
        const bool own_unit = std::filesystem::exists(config_home / "systemd/user/orvik-agent.service");
        if (verb == "show-environment") return answer(true);
        if (verb == "daemon-reload") return ++reloads, answer(true);
        if (verb == "cat") return answer(installed_unit || own_unit);
        if (verb == "is-enabled" || verb == "is-active") return answer(enabled);
        if (verb == "enable") return answer(!fail_enable && (installed_unit || own_unit) && (enabled = true));
        if (verb == "disable") return enabled = false, answer(true);
        return answer(false);
    }
};

std::vector<std::string> files_below(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (!entry.is_directory()) files.push_back(std::filesystem::relative(entry.path(), folder).string());
    return files;
}

TEST(AgentCommand, EnableStartsTheAgentAtLogInAndDisableUndoesExactlyThat) {
    enum class Way { PackagedUnit, OwnUnit, Autostart };
    struct Case {
        const char* name;
        bool manager_runs;
        bool installed_unit;
        Way way;
    };
    const Case cases[] = {
        {"packaged unit", true, true, Way::PackagedUnit},
        {"source build", true, false, Way::OwnUnit},
        {"no user service manager", false, false, Way::Autostart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir home;
        FakeUserSystemd systemd{.runs = c.manager_runs, .installed_unit = c.installed_unit, .config_home = home.path()};
        test::CliHarness cli;
        cli.config_home = home.path();
        cli.agent_program = "/opt/orvik build/orvik-agent";
        cli.program_answer = std::ref(systemd);

        test::RunResult r = cli.run({"agent", "enable"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("`orvik agent disable` undoes it"), std::string::npos) << r.out;
        const std::filesystem::path unit = home.path() / "systemd/user/orvik-agent.service";
        const std::filesystem::path entry = home.path() / "autostart/orvik-agent.desktop";
        switch (c.way) {
        case Way::PackagedUnit:
            EXPECT_TRUE(files_below(home.path()).empty());
            EXPECT_TRUE(systemd.enabled);
            break;
        case Way::OwnUnit:
            EXPECT_EQ(files_below(home.path()), std::vector<std::string>{"systemd/user/orvik-agent.service"});
            EXPECT_NE(test::read_file(unit).find("\nExecStart=\"/opt/orvik build/orvik-agent\" agent\n"),
                      std::string::npos);
            EXPECT_TRUE(systemd.enabled);
            EXPECT_EQ(systemd.reloads, 1u);
            EXPECT_NE(r.out.find(unit.string() + " starts /opt/orvik build/orvik-agent"), std::string::npos) << r.out;
            break;
        case Way::Autostart:
            EXPECT_EQ(files_below(home.path()), std::vector<std::string>{"autostart/orvik-agent.desktop"});
            EXPECT_NE(test::read_file(entry).find("\nExec=\"/opt/orvik build/orvik-agent\" agent\n"),
                      std::string::npos);
            EXPECT_NE(r.out.find("No user service manager runs"), std::string::npos) << r.out;
            EXPECT_FALSE(std::ranges::any_of(cli.programs_run, [](const Argv& a) { return a.at(2) == "enable"; }));
            break;
        }

        r = cli.run({"agent", "disable"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(files_below(home.path()).empty()) << r.out;
        EXPECT_FALSE(systemd.enabled);
        EXPECT_NE(r.out, "The agent was not enabled: nothing to undo.\n");

        r = cli.run({"agent", "disable"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "The agent was not enabled: nothing to undo.\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(AgentCommand, DisableLeavesTheUsersOwnFilesAlone) {
    test::ScratchDir home;
    for (const char* file : {"systemd/user/orvik-agent.service", "autostart/orvik-agent.desktop"}) {
        std::filesystem::create_directories((home.path() / file).parent_path());
        std::ofstream(home.path() / file) << "[Unit]\n# mine\n";
    }
    for (const bool manager_runs : {true, false}) {
        FakeUserSystemd systemd{.runs = manager_runs, .config_home = home.path()};
        test::CliHarness cli;
        cli.config_home = home.path();
        cli.program_answer = std::ref(systemd);
        const test::RunResult r = cli.run({"agent", "disable"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "The agent was not enabled: nothing to undo.\n");
        EXPECT_EQ(files_below(home.path()).size(), 2u);
    }
}

TEST(AgentCommand, AFailedEnableSaysSoPlainlyAndLeavesNothingBehind) {
    using Kind = udev::ProgramOutcome::Kind;
    test::ScratchDir home;
    FakeUserSystemd systemd{.fail_enable = true, .config_home = home.path()};
    test::CliHarness cli;
    cli.config_home = home.path();
    cli.agent_program = "/usr/local/libexec/orvik/orvik-agent";
    cli.program_answer = std::ref(systemd);
    test::RunResult r = cli.run({"agent", "enable"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "error: systemd could not enable and start orvik-agent.service; `journalctl --user -u "
              "orvik-agent.service` may say why\n");
    EXPECT_TRUE(files_below(home.path()).empty());

    // No orvik-agent to start: nothing written, with or without a service manager.
    for (const bool manager_runs : {true, false}) {
        systemd = FakeUserSystemd{.runs = manager_runs, .config_home = home.path()};
        cli.agent_program.clear();
        r = cli.run({"agent", "enable"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("error: the orvik-agent program is missing"), std::string::npos) << r.err;
        EXPECT_TRUE(files_below(home.path()).empty());
    }

    // systemctl that cannot even be started means no service manager: the autostart entry.
    cli.agent_program = "/usr/local/libexec/orvik/orvik-agent";
    cli.program_answer = nullptr;
    cli.program_outcome = {Kind::NotFound, 0, "systemctl not found"};
    r = cli.run({"agent", "enable"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_below(home.path()), std::vector<std::string>{"autostart/orvik-agent.desktop"});
}

TEST(AgentCommand, TheProgramsPathIsQuotedForEachFormat) {
    struct Case {
        std::string program;
        std::string exec_start, exec;  // empty: refused
    };
    const Case cases[] = {
        {"/usr/libexec/orvik/orvik-agent", "/usr/libexec/orvik/orvik-agent", "/usr/libexec/orvik/orvik-agent"},
        {"/home/a b/100%/orvik-agent", "\"/home/a b/100%%/orvik-agent\"", "\"/home/a b/100%%/orvik-agent\""},
        {"/x/$HOME\"q\\/orvik-agent", "\"/x/$$HOME\\\"q\\\\/orvik-agent\"", "\"/x/\\\\$HOME\\\\\"q\\\\\\\\/orvik-agent\""},
        {"build/orvik-agent", "", ""},
        {"/x/new\nline/orvik-agent", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const auto unit = agent_unit_text(c.program);
        const auto entry = agent_autostart_text(c.program);
        ASSERT_EQ(unit.has_value(), !c.exec_start.empty());
        ASSERT_EQ(entry.has_value(), !c.exec.empty());
        if (!unit) continue;
        EXPECT_NE(unit->find("\nExecStart=" + c.exec_start + " agent\n"), std::string::npos) << *unit;
        EXPECT_NE(entry->find("\nExec=" + c.exec + " agent\n"), std::string::npos) << *entry;
    }
}

}  // namespace
}  // namespace orvik::cli
