#pragma once
// The HID layer a program runs on: the real devices, or the demo bus of `--simulate`. Every
// program that takes `--simulate` reads the option and opens its layer here, so that they agree.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/hid/error.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/vid_pid.hpp"

namespace orvik::sim {

// The model of the virtual mouse that `--simulate` plugs in when no VID:PID is given.
inline constexpr hid::VidPid DEFAULT_SIMULATED_MODEL{0x1532, 0x0088};

// The models of `--simulate[=VID:PID,…]` (`text` is the value; empty or "true" for the bare flag):
// one virtual mouse each, in this order. The error says what is wrong, without the option's name.
std::expected<std::vector<hid::VidPid>, std::string> parse_simulated_models(std::string_view text);

// hidapi when `simulate` is empty, else a demo bus with one mouse of each model.
std::expected<std::unique_ptr<hid::HidContext>, hid::BackendFailure> open_process_context(
    const std::vector<hid::VidPid>& simulate);

}  // namespace orvik::sim
