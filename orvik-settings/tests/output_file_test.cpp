// The atomic writer of settings files: what it replaces and what it refuses.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include "orvik/settings/output_file.hpp"

namespace orvik::settings {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates or truncates the file; a failed open or write is not reported.
void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// A fresh empty folder, removed with everything in it at the end.
class ScratchDir {
public:
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable buffer; on failure
    // the test throws.
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "orvik-settings-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // The error_code form keeps the destructor from throwing when the removal fails.
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Copies are refused, as two copies would each remove the same folder.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(OutputFile, ReplacesTheTargetOfALinkAndRefusesAFolder) {
    ScratchDir scratch;
    const fs::path real = scratch.path() / "real.json";
    const fs::path link = scratch.path() / "link.json";
    write_text(real, "old");
    fs::create_symlink(real, link);
    // Writing through the link must change the target's content while the link itself stays a
    // link.
    ASSERT_TRUE(write_file_atomically(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "new");

    // A folder as the target is refused with an error message rather than replaced.
    auto refused = write_file_atomically(scratch.path(), "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), scratch.path().string() + " is not a regular file");
}

// Changing owners needs root; the tests run as root in the build container and under the VM.
constexpr uid_t OTHER_USER = 65534;

TEST(OutputFile, FollowsALinkOnlyWhereTheKernelWould) {
    // chown and lchown to another user fail without root, so the test is skipped rather than
    // failed.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    struct Case {
        const char* what;
        mode_t folder_mode;
        uid_t folder_owner;
        uid_t link_owner;
        bool followed;
    };
    // Only the first case is refused: a link in a sticky, world-writable folder, owned by neither
    // the caller nor the folder's owner; losing either the sticky bit or the world-writable bit
    // makes the link followed.
    const std::vector<Case> cases = {
        {"another user's link in a shared sticky folder", 01777, 0, OTHER_USER, false},
        {"the caller's own link in a shared sticky folder", 01777, 0, 0, true},
        {"the folder owner's link in a shared sticky folder", 01777, OTHER_USER, OTHER_USER, true},
        {"another user's link in a folder that is not sticky", 0777, 0, OTHER_USER, true},
        {"another user's link in a sticky folder only its owner writes", 01755, 0, OTHER_USER, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const fs::path secret = scratch.path() / "secret";
        write_text(secret, "root only\n");
        ::chmod(secret.c_str(), 0600);
        const fs::path shared = scratch.path() / "shared";
        fs::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, 0), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
        const fs::path link = shared / "mouse.json";
        fs::create_symlink(secret, link);
        // lchown gives the link itself to the owner, leaving the secret file it points to
        // untouched.
        ASSERT_EQ(::lchown(link.c_str(), c.link_owner, 0), 0);

        auto written = write_file_atomically(link, "{}\n");
        EXPECT_EQ(written.has_value(), c.followed);
        // The root-only file changes only when the link is followed.
        EXPECT_EQ(read_file(secret), c.followed ? "{}\n" : "root only\n");
        EXPECT_TRUE(fs::is_symlink(link));
        if (!c.followed) {
            EXPECT_EQ(written.error(), link.string() + " is a symbolic link owned by another user; not following it");
            // A refusal leaves only the link in the folder: no temporary file is left behind.
            EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1) << "no leftovers";
        }
    }
}

TEST(OutputFile, AReplacedFileKeepsItsOwnerGroupAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    ScratchDir scratch;
    const fs::path file = scratch.path() / "mouse.json";
    write_text(file, "old");
    ASSERT_EQ(::chown(file.c_str(), OTHER_USER, OTHER_USER), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    // As root, a new file would otherwise be root's and take its mode from the umask; the test
    // expects the old owner, group and 0640 to carry over.
    ASSERT_TRUE(write_file_atomically(file, "new"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(st.st_uid, OTHER_USER);
    EXPECT_EQ(st.st_gid, OTHER_USER);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Another user plants a link where the file is written, to a folder, and takes it away again, as
// fast as it can. The link is refused when it is there at the check; when it comes after it, the
// rename replaces it unread: nothing ever follows it.
TEST(OutputFile, ALinkThatAppearsAfterTheCheckIsNeverFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    ScratchDir scratch;
    const fs::path shared = scratch.path() / "shared";
    fs::create_directory(shared);
    // Sticky and world-writable, so the other user's link is one the writer must refuse.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path bait = scratch.path() / "bait";
    fs::create_directory(bait);
    const fs::path file = shared / "mouse.json";
    const std::string refusal = file.string() + " is a symbolic link owned by another user; not following it";

    std::atomic<bool> done{false};
    // Made aside and given to the other user first, then moved in: at its place it is always theirs.
    const fs::path staged = scratch.path() / "staged";
    fs::create_symlink(bait, staged);
    ASSERT_EQ(::lchown(staged.c_str(), OTHER_USER, OTHER_USER), 0);
    std::thread planter([&] {
        while (!done) {
            // On Linux, link() on a symlink makes a new name for the link itself, which keeps its
            // owner; if that name is still taken, the loop tries again.
            if (::link(staged.c_str(), (shared / "next").c_str()) != 0) continue;
            ::rename((shared / "next").c_str(), file.c_str());
            ::unlink(file.c_str());
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int writes = 0;
    std::vector<std::string> unexpected;
    // Writes go on for two seconds or until the first error that is not the expected refusal.
    while (std::chrono::steady_clock::now() < until && unexpected.empty()) {
        auto written = write_file_atomically(file, "{}\n");
        ++writes;
        // Both success and the refusal are allowed outcomes; any other error is kept for the
        // report.
        if (!written && written.error() != refusal) unexpected.push_back(written.error());
    }
    done = true;
    planter.join();
    EXPECT_TRUE(unexpected.empty()) << "after " << writes << " writes: " << unexpected.front();
    // An empty bait folder shows that no write ever went through the link.
    EXPECT_TRUE(fs::is_empty(bait));
}

// The writer runs in a window with other threads: it never changes the process's umask, and its
// temporary file is never inherited by a program another thread starts.
TEST(OutputFile, LeavesTheUmaskAloneAndItsTemporaryFileCloseOnExec) {
    ScratchDir scratch;
    const fs::path file = scratch.path() / "mouse.json";
    // With umask 027, the status line must read "Umask:\t0027", and a new file gets 0666 & ~027 =
    // 0640.
    const mode_t old_mask = ::umask(027);
    std::atomic<bool> done{false};
    std::atomic<bool> wrong{false};
    std::vector<std::string> seen;  // what the watcher found wrong; read once it has ended
    auto found = [&](std::string what) {
        seen.push_back(std::move(what));
        wrong = true;
    };
    std::thread watcher([&] {
        while (!done && !wrong) {
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);)
                if (line.starts_with("Umask:") && line != "Umask:\t0027") found(line);
            std::error_code ec;
            for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd", ec)) {
                const fs::path opened = fs::read_symlink(fd.path(), ec);
                // Temporary files are recognised by the ".mouse.json." name prefix; every other
                // descriptor is skipped.
                if (ec || !opened.filename().string().starts_with(".mouse.json.")) continue;
                std::ifstream info(fs::path("/proc/self/fdinfo") / fd.path().filename());
                for (std::string line; std::getline(info, line);)
                    if (line.starts_with("flags:") && (std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) == 0)
                        found("temporary file without close-on-exec: " + line);
            }
        }
    });
    // 300 writes of 4096 bytes give the watcher many chances to catch a temporary file while it is
    // open.
    for (int i = 0; i < 300 && !wrong; ++i)
        if (auto written = write_file_atomically(file, std::string(4096, 'x')); !written) {
            ADD_FAILURE() << written.error();
            break;
        }
    done = true;
    watcher.join();
    ::umask(old_mask);
    EXPECT_TRUE(seen.empty()) << seen.front();
    // With the umask at 027, a new file must have mode 0666 & ~027, which is 0640.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640)) << "a new file's mode is 0666 less the umask";
}

}  // namespace
}  // namespace orvik::settings
