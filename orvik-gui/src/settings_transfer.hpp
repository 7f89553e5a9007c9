#pragma once
// The Overview's settings actions on the open mouse: a settings file saved or loaded exactly as
// `orvik save` and `orvik load` do it. Each gives the status line's text.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "orvik/hid/device.hpp"

namespace orvik::gui {

struct TransferOutcome {
    bool done = false;      // false: `text` is the error, and nothing (or, for a load, the rest) was sent
    bool lost = false;      // the mouse went away during it
    bool sent = false;      // a load sent at least one setting
    std::string text;
};

// Reads every setting back from the mouse and writes them to `path` atomically.
TransferOutcome save_settings(const orvik::hid::Device& device, const std::filesystem::path& path);

// Reads and checks the whole file against the mouse's model first (nothing is sent when any part
// is refused), then sends its settings in the order of `orvik load` under one node lock.
TransferOutcome load_settings(const orvik::hid::Device& device, const std::filesystem::path& path);

// Reads every setting back from the mouse (not the window's unapplied edits) and stores them as
// this model's remembered settings.
TransferOutcome remember_settings(const orvik::hid::Device& device);

// Removes this model's remembered settings.
TransferOutcome forget_settings(const orvik::hid::DeviceModel& model);

// When this model's settings were remembered; none when they are not.
std::expected<std::optional<std::chrono::system_clock::time_point>, std::string>
remembered_since(const orvik::hid::DeviceModel& model);

}  // namespace orvik::gui
