#pragma once
// The outside world of one run of `orvik` as the subcommands see it: the output streams, the HID
// layer (real or simulated), the mouse asked for and the remembered settings.

#include <expected>
#include <memory>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "orvik/hid/device.hpp"
#include "orvik/hid/error.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/hotplug.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "orvik/settings/remembered.hpp"
#include "run.hpp"

namespace orvik::cli {

// A mouse opened for one command, with the HID layer it was found on (closed after the mouse).
struct OpenedMouse {
    std::unique_ptr<hid::HidContext> context;
    hid::Device device;
};

// The outside world of one run, and the steps most subcommands share.
class Session {
public:
    Session(Environment& env, std::vector<hid::VidPid> simulate) : env_(env), simulate_(std::move(simulate)) {}

    std::ostream& out() { return env_.out; }
    std::ostream& err() { return env_.err; }
    Environment& env() { return env_; }
    // The mice are the demo's simulated ones (--simulate).
    bool simulated() const { return !simulate_.empty(); }
    const std::vector<hid::VidPid>& simulated_models() const { return simulate_; }

    // Prints "error: {message}" and gives exit status 1.
    int failure(std::string_view message);
    int device_failure(const hid::DeviceError& error);
    // Hands the command over to the orvik-agent program (see Environment::hand_over).
    int hand_over();

    // The HID layer; a failure has been reported when it is empty.
    std::unique_ptr<hid::HidContext> open_context();
    // Announcements of mice coming and going (the simulated mice's with --simulate); a failure is a
    // text to warn with, the caller then goes without.
    std::expected<std::unique_ptr<hid::HotplugSource>, std::string> open_hotplug();

    // Opens the mouse as the configurator window does: a requested pair must be in the catalog and is
    // opened on the model's interface; without one, the first supported mouse in catalog order.
    hid::Result<hid::Device> open_mouse(hid::HidContext& context, std::optional<hid::VidPid> requested);

    // The HID layer and the mouse in one step; a failure has been reported when it is empty.
    std::optional<OpenedMouse> open_device(std::optional<hid::VidPid> requested);

    // The store of remembered settings; a failure (no home folder) has been reported when it is empty.
    std::optional<settings::RememberedStore> remembered_store();

private:
    Environment& env_;
    std::vector<hid::VidPid> simulate_;  // empty: the real devices
};

}  // namespace orvik::cli
