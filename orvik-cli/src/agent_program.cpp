/*
 * Finds the separate agent executable next to the running program, or at `installed` resolved
 * against that folder, and hands the process over to it with execv. Any code after a successful
 * exec never runs.
 */
#include "agent_program.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace orvik::cli {

namespace {

constexpr const char* AGENT_FILE_NAME = "orvik-agent";

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload keeps a failing stat from throwing; it simply reads as not a file.
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::filesystem::path find_agent_program(const std::filesystem::path& self, const std::filesystem::path& installed) {
    if (self.empty()) return {};
    // The build-tree spot wins over the installed one; only a regular file this user may execute
    // is taken.
    for (const std::filesystem::path& candidate : {self.parent_path() / AGENT_FILE_NAME, self.parent_path() / installed})
        if (is_executable_file(candidate)) return candidate.lexically_normal();
    return {};
}

std::string exec_agent_program(const std::filesystem::path& program, char* const* argv) {
    ::execv(program.c_str(), argv);
    return std::strerror(errno);
}

}  // namespace orvik::cli
