#pragma once
// Small helpers for the agent's tests: private buses, the bus address variables pointed at them,
// and a scratch folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "private_bus.hpp"
#include "scratch.hpp"

namespace orvik::agent::test {

using orvik::test::ScratchDir;

// A dbus-daemon of the test's own (used here for the session bus and for the system bus alike).
using PrivateBus = orvik::test::PrivateSessionBus;

// Points an environment variable (DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS, ...) at a
// value for the test's duration.
using orvik::test::ScopedEnv;

// An address where no bus listens.
inline constexpr const char* NO_BUS = "unix:path=/nonexistent/orvik-test-bus";

}  // namespace orvik::agent::test
