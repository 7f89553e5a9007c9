#pragma once
// DBUS_SESSION_BUS_ADDRESS set for the length of a test, so that code connecting to "the session
// bus" meets the test's own.

#include <string>

#include "scratch.hpp"

namespace orvik::gui::testkit {

class SessionBusAddress : public orvik::test::ScopedEnv {
public:
    explicit SessionBusAddress(const std::string& address) : ScopedEnv("DBUS_SESSION_BUS_ADDRESS", address) {}
};

}  // namespace orvik::gui::testkit
