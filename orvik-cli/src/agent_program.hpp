#pragma once
// The orvik-agent program, which carries everything that talks D-Bus: `orvik` runs it in its own
// place for `orvik agent` and `orvik battery --notify`, so that its other commands stay light.

#include <filesystem>
#include <string>

namespace orvik::cli {

// Beside `self` (a build tree), else `installed` taken from `self`'s folder (an installation:
// ../libexec/orvik/orvik-agent from bin); empty when neither is an executable file.
std::filesystem::path find_agent_program(const std::filesystem::path& self, const std::filesystem::path& installed);

// Replaces this process with `program`, given the same argument vector; comes back only when that
// failed, with the reason.
std::string exec_agent_program(const std::filesystem::path& program, char* const* argv);

}  // namespace orvik::cli
