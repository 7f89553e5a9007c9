// The atomic writer of settings files: what it replaces and what it refuses.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace orvik::settings
