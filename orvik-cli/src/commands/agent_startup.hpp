#pragma once
// `orvik agent enable` and `disable`: the agent started at every log-in, by the packaged systemd
// user unit where it is installed, by a user unit written for this build where it is not, and by
// the desktop's autostart entry where no user service manager runs. What `enable` writes carries a
// first line that marks it as its own, so that `disable` removes exactly that and nothing else.

#include <expected>
#include <filesystem>
#include <string>

#include "orvik/settings/agent_files.hpp"

namespace orvik::cli {

class Session;

using settings::AGENT_UNIT;

// The user unit that starts `program` (an absolute path): $XDG_CONFIG_HOME/systemd/user.
std::expected<std::string, std::string> agent_unit_text(const std::filesystem::path& program);
// The XDG autostart entry that starts `program`: $XDG_CONFIG_HOME/autostart.
std::expected<std::string, std::string> agent_autostart_text(const std::filesystem::path& program);

int enable_agent(Session& session);
int disable_agent(Session& session);

}  // namespace orvik::cli
