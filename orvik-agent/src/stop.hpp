#pragma once
// `orvik agent stop`: the running agent stopped, through its unit where the user service manager
// runs it (so that the manager knows), else by the process that owns org.orvik.Agent on the
// session bus, which ends cleanly on SIGTERM. Waits until the name is let go.

#include <iosfwd>

namespace orvik::agent {

// 0 when the agent stopped or none ran; 1 when it could not be stopped.
int stop_agent(std::ostream& out, std::ostream& err);

}  // namespace orvik::agent
