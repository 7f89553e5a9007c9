#pragma once
// DBUS_SESSION_BUS_ADDRESS set for the length of a test, so that code connecting to "the session
// bus" meets the test's own.

#include <cstdlib>
#include <optional>
#include <string>

namespace orvik::gui::testkit {

class SessionBusAddress {
public:
    explicit SessionBusAddress(const std::string& address) {
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_ = old;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SessionBusAddress() {
        if (old_)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", old_->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    SessionBusAddress(const SessionBusAddress&) = delete;
    SessionBusAddress& operator=(const SessionBusAddress&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace orvik::gui::testkit
