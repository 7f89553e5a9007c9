// `orvik agent`, `orvik agent status` and `orvik battery --notify` go to the orvik-agent program;
// `agent enable` and `disable` start it at log-in through the user's service manager or the
// desktop's autostart.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli_fixture.hpp"
#include "commands/agent_startup.hpp"

namespace orvik::cli {
namespace {

using Argv = std::vector<std::string>;

// Points XDG_STATE_HOME at a scratch folder for the test's duration.
class StateHome {
public:
    // Keeps any earlier value so the destructor can put it back.
    StateHome() {
        if (const char* old = std::getenv("XDG_STATE_HOME")) old_ = old;
        ::setenv("XDG_STATE_HOME", scratch_.path().c_str(), 1);
    }
    // Unsets the variable when it was not set before, rather than leaving it empty.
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

// Each case gets a fresh state folder and harness, with a mouse plugged in so that commands which
// are not handed over have a device they could open.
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
            // No opened device shows that the hand-over happens before any device access.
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
        // The comma operator counts the reload and still answers success.
        if (verb == "daemon-reload") return ++reloads, answer(true);
        if (verb == "cat") return answer(installed_unit || own_unit);
        if (verb == "is-enabled" || verb == "is-active") return answer(enabled);
        // `enabled = true` is the last operand, so it is set only when enabling is allowed and a
        // unit exists.
        if (verb == "enable") return answer(!fail_enable && (installed_unit || own_unit) && (enabled = true));
        if (verb == "disable") return enabled = false, answer(true);
        return answer(false);
    }
};

// Only files are listed, as paths relative to `folder`, so folders left empty do not count; the
// tests compare only against empty or one-element lists, which avoids depending on iteration
// order.
std::vector<std::string> files_below(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (!entry.is_directory()) files.push_back(std::filesystem::relative(entry.path(), folder).string());
    return files;
}

// Covers all three routes enable can take: a packaged unit, a unit of its own, and an autostart
// entry; disable must then remove just what enable added.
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
        // A path with a space checks the quoting in both ExecStart and Exec.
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
            // Writing its own unit needs exactly one daemon-reload before systemd sees it.
            EXPECT_EQ(systemd.reloads, 1u);
            EXPECT_NE(r.out.find(unit.string() + " starts /opt/orvik build/orvik-agent"), std::string::npos) << r.out;
            break;
        case Way::Autostart:
            EXPECT_EQ(files_below(home.path()), std::vector<std::string>{"autostart/orvik-agent.desktop"});
            EXPECT_NE(test::read_file(entry).find("\nExec=\"/opt/orvik build/orvik-agent\" agent\n"),
                      std::string::npos);
            EXPECT_NE(r.out.find("No user service manager runs"), std::string::npos) << r.out;
            // No "enable" verb at argv[2] shows that systemctl was not asked to enable anything.
            EXPECT_FALSE(std::ranges::any_of(cli.programs_run, [](const Argv& a) { return a.at(2) == "enable"; }));
            break;
        }

        r = cli.run({"agent", "disable"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(files_below(home.path()).empty()) << r.out;
        EXPECT_FALSE(systemd.enabled);
        // The first disable has something to undo, so it must not print the nothing-to-undo line;
        // the second run checks that a repeat is harmless.
        EXPECT_NE(r.out, "The agent was not enabled: nothing to undo.\n");

        r = cli.run({"agent", "disable"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "The agent was not enabled: nothing to undo.\n");
        EXPECT_EQ(r.err, "");
    }
}

// Files with this content were not written by orvik, so disable must keep both, whether or not a
// service manager runs.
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

// With no packaged unit, enable has to write a unit of its own. The empty folder after the failed
// enable shows that the unit is gone again.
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
        // program_answer holds a std::ref to `systemd`, so assigning a new object changes what the
        // harness answers.
        systemd = FakeUserSystemd{.runs = manager_runs, .config_home = home.path()};
        // An empty program path means the agent program cannot be found.
        cli.agent_program.clear();
        r = cli.run({"agent", "enable"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("error: the orvik-agent program is missing"), std::string::npos) << r.err;
        EXPECT_TRUE(files_below(home.path()).empty());
    }

    // systemctl that cannot even be started means no service manager: the autostart entry.
    cli.agent_program = "/usr/local/libexec/orvik/orvik-agent";
    // Without program_answer, the harness gives program_outcome to every call; a systemctl that is
    // NotFound counts as no service manager.
    cli.program_answer = nullptr;
    cli.program_outcome = {Kind::NotFound, 0, "systemctl not found"};
    r = cli.run({"agent", "enable"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_below(home.path()), std::vector<std::string>{"autostart/orvik-agent.desktop"});
}

// A tool's exit status (127: not there), its output thrown away; the environment as the test's.
int tool_status(const Argv& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return 127;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Each file as its own reader takes it: systemd loads the unit and finds the program by its path;
// GLib's launcher starts the program of the autostart entry. Only what a format cannot carry is
// refused, with a message that names the path.
TEST(AgentCommand, TheProgramsPathIsQuotedForEachFormat) {
    if (tool_status({"systemd-analyze", "--version"}) != 0 || tool_status({"gio", "version"}) != 0)
        GTEST_SKIP() << "systemd-analyze or gio is missing (tools/bootstrap.sh test installs them)";
    test::ScratchDir scratch;
    // XDG_RUNTIME_DIR points at a fresh folder that only the owner can use, for the tools run
    // below.
    const std::filesystem::path runtime = scratch.path() / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const orvik::test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.string());
    struct Case {
        std::string folder;
        bool unit, entry;  // whether the format carries it
    };
    // Each folder name is paired with whether the unit and the autostart entry are expected to
    // accept a program in that folder.
    const Case cases[] = {
        {"plain", true, true},
        {"with space", true, true},
        {"cost $HOME", true, true},
        {"semi;colon`tick#", true, true},
        {"100%", true, false},
        {"it's", false, true},
        {"say \"hi\"", false, true},
        {"back\\slash", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::filesystem::path folder = scratch.path() / c.folder;
        std::filesystem::create_directory(folder);
        const std::filesystem::path program = folder / "orvik-agent";
        const std::filesystem::path ran = scratch.path() / "ran";
        // The script records its own path and arguments in `ran`, showing exactly what the
        // launcher ran.
        std::ofstream(program) << "#!/bin/sh\nprintf '%s %s' \"$0\" \"$*\" > '" << ran.string() << "'\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);

        const auto unit = agent_unit_text(program);
        // ASSERT ends the test on a mismatch, because the branches below rely on has_value
        // matching the table.
        ASSERT_EQ(unit.has_value(), c.unit) << (unit ? *unit : unit.error());
        if (unit) {
            const std::filesystem::path file = scratch.path() / "orvik-agent.service";
            std::ofstream(file) << *unit;
            EXPECT_EQ(tool_status({"systemd-analyze", "--user", "verify", "--man=no", file.string()}), 0) << *unit;
        } else {
            EXPECT_NE(unit.error().find(program.string()), std::string::npos) << unit.error();
        }

        const auto entry = agent_autostart_text(program);
        ASSERT_EQ(entry.has_value(), c.entry) << (entry ? *entry : entry.error());
        if (entry) {
            const std::filesystem::path file = scratch.path() / "orvik-agent.desktop";
            std::ofstream(file) << *entry;
            // Removes the previous case's record so the wait below only sees this launch.
            std::filesystem::remove(ran);
            EXPECT_EQ(tool_status({"desktop-file-validate", file.string()}), 0) << *entry;
            EXPECT_EQ(tool_status({"gio", "launch", file.string()}), 0) << *entry;
            // The launcher does not wait for the program.
            for (int i = 0; i < 200 && !std::filesystem::exists(ran); ++i) ::usleep(10'000);
            ::usleep(20'000);
            EXPECT_EQ(test::read_file(ran), program.string() + " agent") << *entry;
        } else {
            EXPECT_NE(entry.error().find(program.string()), std::string::npos) << entry.error();
        }
    }
    // A relative path, a newline and a byte that is not valid UTF-8 must be refused by both
    // formats.
    for (const std::string program : {"build/orvik-agent", "/x/new\nline/orvik-agent", "/x/not\xffutf8/orvik-agent"}) {
        EXPECT_FALSE(agent_unit_text(program));
        EXPECT_FALSE(agent_autostart_text(program));
    }
}

// A FIFO where enable or disable looks for its own file is not its own, and is not waited on.
TEST(AgentCommand, AFifoAtTheAutostartPathIsLeftAloneWithoutWaiting) {
    test::ScratchDir home;
    const std::filesystem::path entry = home.path() / "autostart/orvik-agent.desktop";
    std::filesystem::create_directories(entry.parent_path());
    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    // A manager that does not run sends enable down the autostart route, which is where the FIFO
    // lies.
    FakeUserSystemd systemd{.runs = false, .config_home = home.path()};
    test::CliHarness cli;
    cli.config_home = home.path();
    cli.agent_program = "/usr/libexec/orvik/orvik-agent";
    cli.program_answer = std::ref(systemd);
    test::RunResult r = cli.run({"agent", "enable"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: " + entry.string() + " exists and was not written by orvik; it is left as it is\n");
    r = cli.run({"agent", "disable"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "The agent was not enabled: nothing to undo.\n");
    EXPECT_TRUE(std::filesystem::is_fifo(entry));
}

}  // namespace
}  // namespace orvik::cli
