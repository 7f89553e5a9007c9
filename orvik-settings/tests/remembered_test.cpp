// The remembered-settings store: where it lives, how it writes, lists and forgets, and the one-line
// reason for each kind of file it will not use.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orvik/settings/remembered.hpp"
#include "scratch_folder.hpp"

namespace orvik::settings {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedVariable;
using test::ScratchFolder;
using test::write_text;

// All four share vendor 0x1532. FLINT's product id contains hex letters, which the tests use to
// check lower-case file names.
constexpr hid::VidPid BERYL{0x1532, 0x0062};
constexpr hid::VidPid JASPER_V2{0x1532, 0x0084};
constexpr hid::VidPid GARNET_ULTIMATE{0x1532, 0x0088};
constexpr hid::VidPid FLINT{0x1532, 0x00a3};

// The model string is set to "as saved", while the listing later reports the name "Norvel Beryl
// (Receiver)", so model_name is not this stored string.
Settings settings_of(hid::VidPid model, std::uint16_t dpi) {
    Settings s;
    s.vid_pid = model;
    s.model = "as saved";
    s.dpi = hid::Resolution{dpi, dpi};
    return s;
}

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions(); }

TEST(RememberedStore, ConfigFolderIsXdgConfigHomeWhenAbsoluteElseDotConfigInHome) {
    // The password database's home is the last fallback, so the expected value for those cases
    // comes from the real entry of the user running the test.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const std::string password_home = fs::path(entry->pw_dir) / ".config";
    struct Case {
        std::optional<std::string> xdg_config_home;
        std::optional<std::string> home;
        std::string expected;
    };
    // An absolute XDG_CONFIG_HOME wins. Unset, empty or relative falls back to HOME/.config. With
    // HOME unset or relative, the password entry's home is used.
    const Case cases[] = {
        {"/srv/cfg", "/home/ada", "/srv/cfg"},
        {std::nullopt, "/home/ada", "/home/ada/.config"},
        {"", "/home/ada", "/home/ada/.config"},
        {"relative/cfg", "/home/ada", "/home/ada/.config"},  // not absolute: ignored
        {std::nullopt, std::nullopt, password_home},
        {std::nullopt, "relative-home", password_home},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("XDG_CONFIG_HOME={} HOME={}", c.xdg_config_home.value_or("(unset)"),
                                 c.home.value_or("(unset)")));
        // Each variable is set, or unset for nullopt, for this case only.
        ScopedVariable xdg("XDG_CONFIG_HOME", c.xdg_config_home);
        ScopedVariable home("HOME", c.home);
        auto found = user_config_home();
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(*found, c.expected);
        auto store = RememberedStore::for_user();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->file_of(GARNET_ULTIMATE), fs::path(c.expected) / "orvik/remembered/1532-0088.json");
    }
}

TEST(RememberedStore, StoreMakesTheFoldersAndReplacesTheWholeFile) {
    ScratchFolder scratch;
    // The umask is fixed at 022 for the one store call, so the expected modes do not depend on the
    // tester's umask; the old mask is put back right after.
    const mode_t old_mask = ::umask(022);
    const RememberedStore store(scratch.path() / "home/.config");
    auto written = store.store(settings_of(GARNET_ULTIMATE, 1600));
    ::umask(old_mask);
    ASSERT_TRUE(written) << written.error();
    // store returns the path it wrote.
    EXPECT_EQ(*written, scratch.path() / "home/.config/orvik/remembered/1532-0088.json");
    EXPECT_EQ(read_file(*written), to_json(settings_of(GARNET_ULTIMATE, 1600)));
    // The configuration folder and the ones made for it are private; below it, as the umask says.
    EXPECT_EQ(mode_of(scratch.path() / "home"), fs::perms(0700));
    EXPECT_EQ(mode_of(scratch.path() / "home/.config"), fs::perms(0700));
    // 0777 with umask 022 removed gives 0755.
    EXPECT_EQ(mode_of(scratch.path() / "home/.config/orvik"), fs::perms(0755));
    EXPECT_EQ(mode_of(store.directory()), fs::perms(0755));

    // An existing configuration folder keeps its mode; the new file replaces the old one whole
    // and leaves nothing else behind.
    fs::permissions(scratch.path() / "home/.config", fs::perms(0750));
    // The configuration folder now exists with mode 0750, and the store must leave that mode as it
    // is.
    ASSERT_TRUE(store.store(settings_of(GARNET_ULTIMATE, 3200)));
    EXPECT_EQ(mode_of(scratch.path() / "home/.config"), fs::perms(0750));
    EXPECT_EQ(read_file(*written), to_json(settings_of(GARNET_ULTIMATE, 3200)));
    EXPECT_EQ(std::distance(fs::directory_iterator(store.directory()), fs::directory_iterator()), 1);

    // A file where a folder must go is a clear failure.
    write_text(scratch.path() / "plain", "x");
    // The root is a regular file, so the folders cannot be made below it, and the error names that
    // path.
    auto refused = RememberedStore(scratch.path() / "plain").store(settings_of(BERYL, 800));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (scratch.path() / "plain").string() + " is not a folder");
}

TEST(RememberedStore, ListsOnlyRememberedFilesWithTheirTimesAndForgets) {
    ScratchFolder scratch;
    const RememberedStore store(scratch.path());
    // With no folder yet, list succeeds with no entries.
    auto none = store.list();
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty()) << "no folder yet";

    ASSERT_TRUE(store.store(settings_of(GARNET_ULTIMATE, 1600)));
    ASSERT_TRUE(store.store(settings_of(BERYL, 800)));
    // The unparsable JASPER_V2 file is still listed, carrying a problem text rather than being
    // skipped.
    write_text(store.file_of(JASPER_V2), "{");
    // Not remembered settings: another file, an atomic writer's temporary, a name in capitals, a folder.
    write_text(store.directory() / "notes.txt", "x");
    // Of everything in the folder, only the three lower-case <vid>-<pid>.json regular files are
    // listed.
    write_text(store.directory() / ".1532-0088.json.Ab12Cd", "x");
    write_text(store.directory() / "1532-00AB.json", "x");
    fs::create_directory(store.directory() / "1532-0013.json");
    // utimensat takes the access time first and the modification time second. The modification
    // time of 1'700'000'000 s plus 250'000'000 ns is reported as stored, to the millisecond.
    const timespec stored_at[2] = {{1'700'000'000, 0}, {1'700'000'000, 250'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, store.file_of(GARNET_ULTIMATE).c_str(), stored_at, 0), 0);

    auto listed = store.list();
    ASSERT_TRUE(listed) << listed.error();
    // Entries are ordered by model id: 0062, 0084, 0088.
    ASSERT_EQ(listed->size(), 3u);
    const RememberedEntry& beryl = (*listed)[0];
    const RememberedEntry& jasper = (*listed)[1];
    const RememberedEntry& garnet = (*listed)[2];
    EXPECT_EQ(beryl.model, BERYL);
    EXPECT_EQ(beryl.model_name, "Norvel Beryl (Receiver)");
    EXPECT_EQ(beryl.problem, std::nullopt);
    EXPECT_EQ(jasper.model, JASPER_V2);
    ASSERT_TRUE(jasper.problem);
    // The problem starts with the file's path followed by " is broken: ".
    EXPECT_TRUE(jasper.problem->starts_with(store.file_of(JASPER_V2).string() + " is broken: ")) << *jasper.problem;
    EXPECT_EQ(garnet.file, store.file_of(GARNET_ULTIMATE));
    EXPECT_EQ(garnet.stored, std::chrono::system_clock::from_time_t(1'700'000'000) + std::chrono::milliseconds(250));

    // forget returns true when it removed a file and false when none was there; both are
    // successes.
    auto forgotten = store.forget(BERYL);
    ASSERT_TRUE(forgotten) << forgotten.error();
    EXPECT_TRUE(*forgotten);
    EXPECT_FALSE(fs::exists(store.file_of(BERYL)));
    forgotten = store.forget(BERYL);
    ASSERT_TRUE(forgotten) << forgotten.error();
    EXPECT_FALSE(*forgotten) << "nothing left to forget";
    EXPECT_EQ(store.list()->size(), 2u);
}

TEST(RememberedStore, LoadGivesOneLineForEachFileItWillNotUse) {
    ScratchFolder scratch;
    const RememberedStore store(scratch.path());
    const fs::path file = store.file_of(GARNET_ULTIMATE);
    // A missing file is not an error: load succeeds with nullopt.
    auto missing = store.load(GARNET_ULTIMATE);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(*missing, std::nullopt);

    ASSERT_TRUE(store.store(settings_of(GARNET_ULTIMATE, 1600)));
    // good is the exact text store wrote; it sets the padding in the size cases.
    const std::string good = read_file(file);
    const std::string head = R"({"format_version": 1, "vid_pid": "1532:0088")";
    struct Case {
        std::string text;
        std::string reason;  // after the file's name
    };
    // Bad keys and bad values are joined into one line with "; ". A foreign vid_pid names both
    // models. A newer version is refused without any mention of its unknown key. The padded case
    // is 1048576 − good.size() + 1 spaces plus good, which is 1048577 bytes, one over 1 << 20.
    const Case cases[] = {
        {head + R"(, "dpy": 1, "dpi": {"x": "a", "y": 800}})",
         R"( is broken: unknown key "dpy"; dpi.x: expected a whole number, not a string)"},
        {"{\n  \"format_version\": 1,\n", " is broken: parse error at line 3, column 1: syntax error while parsing "
                                          "object key - unexpected end of input; expected string literal"},
        {R"({"format_version": 1, "vid_pid": "1532:0062"})",
         " holds the settings of Norvel Beryl (Receiver) (1532:0062), not of Norvel Garnet Ultimate (Receiver) "
         "(1532:0088)"},
        {R"({"format_version": 3, "vid_pid": "1532:0088", "sparkle": {"rate": 3}})",
         " is from a newer orvik: format version 3, this orvik reads 2"},
        {std::string((1 << 20) - good.size() + 1, ' ') + good, " is too large for a settings file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        write_text(file, c.text);
        auto loaded = store.load(GARNET_ULTIMATE);
        ASSERT_FALSE(loaded);
        // The whole message must match, so it is exactly the file path followed by the reason,
        // with nothing around it.
        EXPECT_EQ(loaded.error(), file.string() + c.reason);
    }

    // At the size limit exactly, the file is read.
    write_text(file, std::string((1 << 20) - good.size(), ' ') + good);
    auto at_limit = store.load(GARNET_ULTIMATE);
    ASSERT_TRUE(at_limit) << at_limit.error();
    ASSERT_TRUE(*at_limit);
    ASSERT_TRUE((*at_limit)->dpi);
    EXPECT_EQ((*at_limit)->dpi->x, 1600);

    // A folder at the file's path gets its own message instead of a generic read failure.
    fs::remove(file);
    fs::create_directory(file);
    auto folder = store.load(GARNET_ULTIMATE);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), file.string() + " is a directory, not a settings file");
}

// Files already on disk are found by their exact name, in lower-case hex, not by whatever name
// file_of() gives today.
TEST(RememberedStore, FindsAFileNamedByHandInLowerCaseHex) {
    ScratchFolder scratch;
    const RememberedStore store(scratch.path());
    fs::create_directories(store.directory());
    // The file is written by hand with lower-case "a3", not through store(), and load, list and
    // forget must all reach it.
    write_text(store.directory() / "1532-00a3.json", to_json(settings_of(FLINT, 1200)));

    auto loaded = store.load(FLINT);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(*loaded) << "the file 1532-00a3.json was not found";
    ASSERT_TRUE((*loaded)->dpi);
    EXPECT_EQ((*loaded)->dpi->x, 1200);
    auto listed = store.list();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].model, FLINT);
    // The entry reports the file name as found on disk.
    EXPECT_EQ((*listed)[0].file.filename(), "1532-00a3.json");
    auto forgotten = store.forget(FLINT);
    ASSERT_TRUE(forgotten) << forgotten.error();
    EXPECT_TRUE(*forgotten);
    EXPECT_FALSE(fs::exists(store.directory() / "1532-00a3.json"));
}

}  // namespace
}  // namespace orvik::settings
