// The one bounded reader of settings files: what it reads, what it refuses and in which words, and
// that nothing it refuses can keep it waiting.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orvik/settings/input_file.hpp"
#include "scratch_folder.hpp"

namespace orvik::settings {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;
using test::write_text;

// The reading, given up (and the reader let go, by a writer that comes and goes) when it still
// waits after a few seconds: a reader that opens a FIFO blocking would wait forever.
std::expected<std::string, std::string> read_or_give_up(const fs::path& path) {
    auto reading = std::async(std::launch::async, [&] { return read_settings_text(path); });
    if (reading.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "still waiting on " << path;
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    return reading.get();
}

TEST(SettingsFileReader, RefusesWhatIsNoSettingsFileWithoutWaitingOnIt) {
    ScratchFolder scratch;
    const fs::path fifo = scratch.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link_to_fifo = scratch.path() / "link.json";
    fs::create_symlink(fifo, link_to_fifo);
    const fs::path large = scratch.path() / "large.json";
    write_text(large, std::string(MAX_SETTINGS_FILE_SIZE + 1, ' '));
    const fs::path missing = scratch.path() / "missing.json";
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {scratch.path(), scratch.path().string() + " is a directory, not a settings file"},
        {fifo, fifo.string() + " is not a regular file"},
        {link_to_fifo, link_to_fifo.string() + " is not a regular file"},
        {"/dev/zero", "/dev/zero is not a regular file"},
        {large, large.string() + " is too large for a settings file"},
        {missing, "cannot read " + missing.string() + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto read = read_or_give_up(c.path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
    auto absent = read_settings_text_if_present(missing);
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_EQ(*absent, std::nullopt);
}

TEST(SettingsFileReader, ReadsAFileOfExactlyTheBoundThroughALink) {
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "mouse.json";
    std::string text = R"({"format_version": 1})";
    text.resize(MAX_SETTINGS_FILE_SIZE, ' ');
    write_text(file, text);
    const fs::path link = scratch.path() / "link.json";
    fs::create_symlink("mouse.json", link);
    auto read = read_settings_text(link);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, text);
}

}  // namespace
}  // namespace orvik::settings
