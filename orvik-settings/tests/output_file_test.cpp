// The atomic writer of settings files: what it replaces and what it refuses.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "orvik/settings/output_file.hpp"

namespace orvik::settings {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// A fresh empty folder, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "orvik-settings-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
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
    ASSERT_TRUE(write_file_atomically(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "new");

    auto refused = write_file_atomically(scratch.path(), "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), scratch.path().string() + " is not a regular file");
}

// Changing owners needs root; the tests run as root in the build container and under the VM.
constexpr uid_t OTHER_USER = 65534;

TEST(OutputFile, FollowsALinkOnlyWhereTheKernelWould) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    struct Case {
        const char* what;
        mode_t folder_mode;
        uid_t folder_owner;
        uid_t link_owner;
        bool followed;
    };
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
        ASSERT_EQ(::lchown(link.c_str(), c.link_owner, 0), 0);

        auto written = write_file_atomically(link, "{}\n");
        EXPECT_EQ(written.has_value(), c.followed);
        EXPECT_EQ(read_file(secret), c.followed ? "{}\n" : "root only\n");
        EXPECT_TRUE(fs::is_symlink(link));
        if (!c.followed) {
            EXPECT_EQ(written.error(), link.string() + " is a symbolic link owned by another user; not following it");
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
    ASSERT_TRUE(write_file_atomically(file, "new"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(st.st_uid, OTHER_USER);
    EXPECT_EQ(st.st_gid, OTHER_USER);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace orvik::settings
