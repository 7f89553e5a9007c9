#pragma once
// What starts the agent at log-in, as `orvik agent enable` writes it and `orvik agent status` and
// `stop` look for it: the systemd user unit, or the desktop's autostart entry.

#include <filesystem>

namespace orvik::settings {

inline constexpr const char* AGENT_UNIT = "orvik-agent.service";
inline constexpr const char* AGENT_AUTOSTART_FILE = "orvik-agent.desktop";

// The autostart entry below a configuration folder ($XDG_CONFIG_HOME).
inline std::filesystem::path agent_autostart_entry(const std::filesystem::path& config_home) {
    return config_home / "autostart" / AGENT_AUTOSTART_FILE;
}

}  // namespace orvik::settings
