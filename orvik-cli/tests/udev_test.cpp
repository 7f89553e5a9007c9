// `orvik udev`: the rule's content, writing it below a root, the root check and udevadm.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "cli_fixture.hpp"
#include "udev.hpp"

namespace orvik::cli {
namespace {

namespace fs = std::filesystem;
using test::CliHarness;
using test::RunResult;
using test::ScratchDir;

using test::read_file;

// Creates any missing parent folders first, so tests can seed files deep inside a scratch root;
// the content is written byte for byte.
void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Lists the bare file names of one folder, in iteration order. It proves that an install left no
// temporary file beside the rule.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// The two udevadm command lines expected, in this order, after an install or uninstall as root:
// reload the rules, then replay a change event on hidraw devices.
const std::vector<std::vector<std::string>> RELOAD = {
    {"udevadm", "control", "--reload-rules"},
    {"udevadm", "trigger", "--subsystem-match=hidraw", "--action=change"},
};

// Compares the compiled-in rule text with the file named by ORVIK_UDEV_RULE_SOURCE and requires a
// final newline. It then drops blank and '#' lines and demands exactly these two rule lines.
TEST(UdevRule, GrantsTheSeatUserAccessToVendor1532HidrawOnly) {
    const std::string text(udev::rule_text());
    // The installed copy and the compiled-in one are the same file.
    EXPECT_EQ(text, read_file(ORVIK_UDEV_RULE_SOURCE));
    EXPECT_TRUE(text.ends_with('\n'));

    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> rules;
    // getline drops the newline, so an empty line here is a blank line of the file; a line is a
    // comment only when '#' is its first character.
    while (std::getline(lines, line)) {
        if (line.empty() || line.starts_with('#')) continue;
        rules.push_back(line);
    }
    EXPECT_EQ(rules, (std::vector<std::string>{
                         R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1532", TAG+="uaccess")",
                         R"(SUBSYSTEM=="hidraw", KERNELS=="0005:1532:*", TAG+="uaccess")",
                     }));
    // Access by seat ACL, never by mode, group or owner.
    for (std::string_view forbidden : {"MODE", "GROUP", "OWNER", "RUN", "PROGRAM", "0666"}) {
        // Each forbidden word is searched as a plain substring of every rule, and the failing rule
        // is printed with the failure.
        for (const std::string& rule : rules) EXPECT_EQ(rule.find(forbidden), std::string::npos) << rule;
    }
}

TEST(UdevInstall, WithRootWritesAtomicallyAndIdempotently) {
    ScratchDir scratch;
    CliHarness h;  // an ordinary user: --root needs no root
    const fs::path rule = scratch.path() / "etc/udev/rules.d/70-orvik.rules";

    RunResult first = h.run({"udev", "install", "--root", scratch.path().string()});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "wrote " + rule.string() + "\n");
    EXPECT_EQ(read_file(rule), udev::rule_text());
    // stat gives the raw mode, and the 07777 mask keeps the setuid, setgid and sticky bits, so
    // those must be clear as well as the mode being 0644.
    struct stat st {};
    ASSERT_EQ(::stat(rule.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // Again, with the option before the subcommand: same content, no temporary file left.
    RunResult second = h.run({"udev", "--root", scratch.path().string(), "install"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(read_file(rule), udev::rule_text());
    // Only the rule is left in rules.d after the second install.
    EXPECT_EQ(entries(rule.parent_path()), std::vector<std::string>{"70-orvik.rules"});
    // programs_run records every program the harness was asked to run, and with --root it stays
    // empty across both runs.
    EXPECT_TRUE(h.programs_run.empty());  // never udevadm with --root
}

// Seeds the rule path as a symbolic link to a file outside rules.d. Install must replace the link
// itself with a regular file and leave the target's content as it was, then overwrite a plain
// stale rule too.
TEST(UdevInstall, ReplacesAStaleRuleAndNeverWritesThroughALink) {
    ScratchDir scratch;
    CliHarness h;
    const fs::path rule = scratch.path() / "etc/udev/rules.d/70-orvik.rules";
    const fs::path elsewhere = scratch.path() / "elsewhere";
    write_file(elsewhere, "precious\n");
    fs::create_directories(rule.parent_path());
    fs::create_symlink(elsewhere, rule);

    ASSERT_EQ(h.run({"udev", "install", "--root", scratch.path().string()}).status, 0);
    EXPECT_FALSE(fs::is_symlink(rule));
    EXPECT_EQ(read_file(rule), udev::rule_text());
    EXPECT_EQ(read_file(elsewhere), "precious\n");

    // The rule is now a regular file, so this writes into it, and the next install must replace
    // "old rule".
    write_file(rule, "old rule\n");
    ASSERT_EQ(h.run({"udev", "install", "--root", scratch.path().string()}).status, 0);
    EXPECT_EQ(read_file(rule), udev::rule_text());
}

TEST(UdevInstall, UninstallRemovesAndIsHarmlessTwice) {
    ScratchDir scratch;
    CliHarness h;
    const fs::path rule = scratch.path() / "etc/udev/rules.d/70-orvik.rules";
    ASSERT_EQ(h.run({"udev", "install", "--root", scratch.path().string()}).status, 0);

    RunResult removed = h.run({"udev", "uninstall", "--root", scratch.path().string()});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed " + rule.string() + "\n");
    EXPECT_FALSE(fs::exists(rule));

    // A repeated uninstall exits 0 and only says there is nothing to remove.
    RunResult again = h.run({"udev", "uninstall", "--root", scratch.path().string()});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, rule.string() + " is not installed; nothing to remove\n");
    EXPECT_TRUE(h.programs_run.empty());
}

TEST(UdevInstall, ShowPrintsTheRule) {
    CliHarness h;
    // Needs no root and no scratch folder: the output is exactly rule_text with nothing added.
    RunResult r = h.run({"udev", "show"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, udev::rule_text());
}

TEST(UdevInstall, WithoutRootChangesNothingAndSaysSudo) {
    ScratchDir scratch;
    CliHarness h;
    // euid 1000 makes the harness a non-root user, and system_root puts the default location
    // inside the scratch folder, where any write would show.
    h.euid = 1000;
    h.system_root = scratch.path();
    const fs::path rule = scratch.path() / "etc/udev/rules.d/70-orvik.rules";

    RunResult install = h.run({"udev", "install"});
    EXPECT_EQ(install.status, 1);
    EXPECT_NE(install.err.find("Run it with sudo: sudo orvik udev install"), std::string::npos) << install.err;
    EXPECT_EQ(install.out, "");
    // The scratch folder started empty, so staying empty proves install created not even rules.d.
    EXPECT_TRUE(fs::is_empty(scratch.path()));

    write_file(rule, "kept\n");
    RunResult uninstall = h.run({"udev", "uninstall"});
    EXPECT_EQ(uninstall.status, 1);
    EXPECT_NE(uninstall.err.find("sudo orvik udev uninstall"), std::string::npos) << uninstall.err;
    // The seeded rule survives: the refused uninstall deleted nothing.
    EXPECT_EQ(read_file(rule), "kept\n");
    EXPECT_TRUE(h.programs_run.empty());
}

// One row of the root-install table: whether a udev control file is seeded, what every faked
// udevadm run returns, and the expected status, recorded runs and stderr fragment.
struct RootCase {
    const char* name;
    bool udev_running;
    udev::ProgramOutcome outcome;
    int status;
    std::vector<std::vector<std::string>> expected_runs;
    std::string_view err;  // part of standard error; empty: none at all
};

// As root without --root the rule goes below system_root. A missing udevadm only warns, with
// status 0; a nonzero exit or a kill gives status 1. In each of these only the reload is recorded,
// so the trigger is not run after a reload that did not succeed.
TEST(UdevInstall, AsRootWritesTheRuleThenReloadsAndTriggersUdev) {
    using K = udev::ProgramOutcome::Kind;
    const RootCase cases[] = {
        {"reload and trigger", true, {K::Exited, 0, {}}, 0, RELOAD, {}},
        {"udevadm missing", true, {K::NotFound, 0, "udevadm not found"}, 0, {RELOAD[0]}, "warning: udevadm not found"},
        {"udevadm fails", true, {K::Exited, 1, {}}, 1, {RELOAD[0]},
         "error: udevadm control --reload-rules failed with exit status 1"},
        {"udevadm killed", true, {K::Failed, 0, "udevadm was killed by signal 9"}, 1, {RELOAD[0]},
         "error: udevadm was killed by signal 9"},
        {"no udev daemon", false, {K::Exited, 0, {}}, 0, {}, "warning: udev is not running here"},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        CliHarness h;
        h.euid = 0;
        h.system_root = scratch.path();
        h.program_outcome = c.outcome;
        // An empty run/udev/control below the root is what marks udev as running. Without it
        // install warns and runs nothing.
        if (c.udev_running) write_file(scratch.path() / "run/udev/control", "");

        RunResult r = h.run({"udev", "install"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(h.programs_run, c.expected_runs);
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Whatever udev said, the rule is in place.
        EXPECT_EQ(read_file(scratch.path() / "etc/udev/rules.d/70-orvik.rules"), udev::rule_text());
    }
}

TEST(UdevInstall, AsRootUninstallAlsoReloads) {
    ScratchDir scratch;
    CliHarness h;
    h.euid = 0;
    h.system_root = scratch.path();
    write_file(scratch.path() / "run/udev/control", "");
    ASSERT_EQ(h.run({"udev", "install"}).status, 0);
    // The install's runs are cleared so that only the uninstall's are compared.
    h.programs_run.clear();
    ASSERT_EQ(h.run({"udev", "uninstall"}).status, 0);
    EXPECT_EQ(h.programs_run, RELOAD);
    EXPECT_FALSE(fs::exists(scratch.path() / "etc/udev/rules.d/70-orvik.rules"));
}

TEST(UdevInstall, UnwritableRootIsASystemFailure) {
    ScratchDir scratch;
    write_file(scratch.path() / "file", "not a folder\n");
    CliHarness h;
    // --root names a regular file, so the folders cannot be created below it, and install exits 1
    // with "cannot create".
    RunResult r = h.run({"udev", "install", "--root", (scratch.path() / "file").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error: cannot create"), std::string::npos) << r.err;
}

// run_program runs real commands by name. "true" exits 0, a shell's exit 7 comes back as exit
// status 7, and an unknown name is NotFound with the text "<name> not found" rather than an exit
// status.
TEST(RunProgram, ReportsExitStatusAndMissingPrograms) {
    using K = udev::ProgramOutcome::Kind;
    auto ok = udev::run_program({"true"});
    EXPECT_EQ(ok.kind, K::Exited);
    EXPECT_EQ(ok.exit_status, 0);
    auto status = udev::run_program({"sh", "-c", "exit 7"});
    EXPECT_EQ(status.kind, K::Exited);
    EXPECT_EQ(status.exit_status, 7);
    auto missing = udev::run_program({"orvik-test-no-such-program"});
    EXPECT_EQ(missing.kind, K::NotFound);
    EXPECT_EQ(missing.error, "orvik-test-no-such-program not found");
}

}  // namespace
}  // namespace orvik::cli
