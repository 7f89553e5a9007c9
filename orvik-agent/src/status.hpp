#pragma once
// `orvik agent status`: whether an agent runs (asked of the session bus: who owns org.orvik.Agent),
// what the user service manager knows of its unit, the models with remembered settings, and the
// last restore. Plain sentences; what cannot be asked is said once.

#include <iosfwd>

namespace orvik::agent {

// Gives the exit status (0 whatever the agent's state: the answer is the output).
int print_status(std::ostream& out, std::ostream& err);

}  // namespace orvik::agent
