// Raising the window from outside: the service answers org.freedesktop.Application.Activate on a
// private session bus from its own thread and wakes the window; the frame takes the request.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "activation_service.hpp"
#include "private_bus.hpp"

namespace orvik::gui {
namespace {

using namespace std::chrono_literals;

bool name_has_owner(sd_bus* bus, const char* name) {
    sd_bus_message* reply = nullptr;
    int owned = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", name) >= 0)
        sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    return owned != 0;
}

bool wait_for_owner(sd_bus* bus) {
    for (int i = 0; i < 500; ++i) {
        if (name_has_owner(bus, WINDOW_BUS_NAME)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

int activate(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus, WINDOW_BUS_NAME, WINDOW_OBJECT_PATH, "org.freedesktop.Application",
                                     "Activate", &error, nullptr, "a{sv}", 0);
    sd_bus_error_free(&error);
    return r;
}

TEST(ActivationService, AnActivateWakesTheWindowAndIsTakenOnce) {
    orvik::test::PrivateSessionBus daemon;
    if (daemon.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    orvik::test::Bus client = orvik::test::connect(daemon.address());
    ASSERT_TRUE(client);

    std::atomic<int> wakes{0};
    ActivationService service([&] { ++wakes; }, daemon.address());
    ASSERT_TRUE(wait_for_owner(client.get()));
    EXPECT_FALSE(service.take_request());

    ASSERT_GE(activate(client.get()), 0);
    ASSERT_GE(activate(client.get()), 0);
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_TRUE(service.take_request());
    EXPECT_FALSE(service.take_request());

    // A second window finds the name taken and stays out of the way; the first still answers.
    ActivationService second([] {}, daemon.address());
    std::this_thread::sleep_for(100ms);
    ASSERT_GE(activate(client.get()), 0);
    EXPECT_TRUE(service.take_request());
    EXPECT_FALSE(second.take_request());
}

TEST(ActivationService, WithoutABusTheWindowRunsOn) {
    ActivationService service([] {}, "unix:path=/nonexistent/orvik-test-bus");
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(service.take_request());
}

}  // namespace
}  // namespace orvik::gui
