#pragma once
// Files for tests: a scratch folder removed at the end, whole-file reads and writes, and a variable
// of the environment set for a scope.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "scratch.hpp"

namespace orvik::settings::test {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

using ScratchFolder = orvik::test::ScratchDir;

// Sets or unsets a variable of this process for the length of a scope.
using ScopedVariable = orvik::test::ScopedEnv;

}  // namespace orvik::settings::test
