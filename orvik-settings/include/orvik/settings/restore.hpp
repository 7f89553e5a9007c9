#pragma once
// A mouse's remembered settings: taken from what the mouse holds now, and sent back later through
// the checks and in the order of a load.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvik/hid/device.hpp"
#include "orvik/hid/error.hpp"
#include "orvik/settings/remembered.hpp"
#include "orvik/settings/transfer.hpp"

namespace orvik::settings {

struct Remembered {
    std::filesystem::path file;
    std::vector<std::string> warnings;  // settings left out, and why (as `orvik save` warns)
    std::vector<std::string> noted;     // zones whose effect came from the effect note
};

// Reads every setting from the mouse, as `orvik save` does and under the node lock, and stores them
// as its model's remembered settings. A failed reading stores nothing: "cannot read the DPI: <reason>".
std::expected<Remembered, std::string> remember(const hid::Device& device, const RememberedStore& store);

struct RestoreOutcome {
    enum class Result {
        Restored,           // every setting of the file was sent
        NothingRemembered,  // no file for the model; nothing was sent
        Unusable,           // the file cannot be used; nothing was sent
        Failed,             // a setting failed; the ones before it were sent
    };
    Result result = Result::NothingRemembered;
    std::filesystem::path file;
    // Unusable: why, naming the file. Failed: "cannot set DPI: <reason>; applied: …; not applied: …".
    std::string reason;
    std::size_t applied = 0;                  // settings sent
    std::optional<hid::DeviceError> failure;  // Failed: the mouse's error
};

// Sends the model's remembered settings to the mouse now. The whole file is checked against the
// model first and nothing is sent if anything is wrong; then each setting goes out once, in the
// order of `orvik load`, under the node lock for the whole run, and `on_applied` is called after
// each. The first failure ends it.
RestoreOutcome restore(const hid::Device& device, const RememberedStore& store,
                       const std::function<void(const Step&)>& on_applied);

}  // namespace orvik::settings
