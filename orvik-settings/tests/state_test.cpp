// The agent's note in the user's state folder: where the folder is, and that the note is replaced
// whole and read back.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include "orvik/settings/state.hpp"
#include "scratch_folder.hpp"

namespace orvik::settings {
namespace {

namespace fs = std::filesystem;
using test::ScopedVariable;
using test::ScratchFolder;
using test::write_text;

// XDG_STATE_HOME counts only when it is absolute; otherwise HOME is used, and the last case
// expects the home from the password database when HOME is relative.
TEST(StateFolder, IsXdgStateHomeWhenAbsoluteElseDotLocalStateInHome) {
    // The password entry gives the case with a relative HOME a concrete expected path, so the test
    // stops if this user has no entry.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const std::string password_home = fs::path(entry->pw_dir) / ".local/state/orvik";
    struct Case {
        std::optional<std::string> xdg_state_home;
        std::optional<std::string> home;
        std::string expected;
    };
    const Case cases[] = {
        {"/srv/state", "/home/ada", "/srv/state/orvik"},
        {std::nullopt, "/home/ada", "/home/ada/.local/state/orvik"},
        {"relative/state", "/home/ada", "/home/ada/.local/state/orvik"},  // not absolute: ignored
        {std::nullopt, "relative-home", password_home},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("XDG_STATE_HOME={} HOME={}", c.xdg_state_home.value_or("(unset)"),
                                 c.home.value_or("(unset)")));
        // Both variables are declared inside the loop, so each case's settings, including
        // unsetting through nullopt, are undone before the next case and before later tests.
        ScopedVariable xdg("XDG_STATE_HOME", c.xdg_state_home);
        ScopedVariable home("HOME", c.home);
        auto found = state_folder();
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(*found, c.expected);
    }
}

TEST(LastRestoreNote, IsReplacedWholeInAPrivateFolderAndReadBack) {
    ScratchFolder scratch;
    const fs::path folder = scratch.path() / "state/orvik";
    // The scratch folder is new, so the state folder does not exist yet and reading gives no note.
    EXPECT_FALSE(read_last_restore(folder)) << "no note yet";

    // A fixed time point keeps the comparisons exact. The second note, 5 s later, must fully
    // replace the first.
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    ASSERT_TRUE(note_last_restore(folder, {at, "restored Norvel Beryl: 3 settings"}));
    ASSERT_TRUE(note_last_restore(folder, {at + std::chrono::seconds(5), "restored Norvel Flint: 2 settings"}));
    const auto note = read_last_restore(folder);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->at, at + std::chrono::seconds(5));
    EXPECT_EQ(note->line, "restored Norvel Flint: 2 settings");
    // The folder that writing created has mode 0700.
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700));
    // After two writes the folder holds exactly one entry: the note itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temporaries left";

    // Each malformed file (empty, no tab, non-numeric time) is written straight over the note and
    // must read back as no note.
    for (const char* broken : {"", "1700000000 no tab\n", "soon\trestored\n"}) {
        SCOPED_TRACE(broken);
        write_text(folder / "agent-last-restore", broken);
        EXPECT_FALSE(read_last_restore(folder));
    }
}

}  // namespace
}  // namespace orvik::settings
