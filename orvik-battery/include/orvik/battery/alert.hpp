#pragma once
// Which low-battery alert a mouse is in, with a margin on the way back, so that a level wobbling
// around a boundary (16, 15, 16, 15 around a 15 % threshold) raises the alert once and not at
// every dip. Free of output and of D-Bus: whatever raises the notification keeps the state.

#include <cstdint>

#include "orvik/hid/queries.hpp"

namespace orvik::battery {

// Below this level a low-battery alert is critical.
inline constexpr std::uint8_t CRITICAL_LEVEL = 5;
// How far above a boundary the level must climb before the alert below it ends.
inline constexpr std::uint8_t ALERT_RELEASE_MARGIN = 3;

enum class Alert : std::uint8_t { None, Low, Critical };

// The alert after a reading, given the one before. It rises at once: Low at or below the mouse's
// threshold, Critical when also below CRITICAL_LEVEL, both only while not charging. It falls when
// charging starts, or when the level is ALERT_RELEASE_MARGIN points above the boundary it crossed
// (CRITICAL_LEVEL for Critical, the threshold for Low).
Alert next_alert(Alert before, const hid::BatteryStatus& status);

}  // namespace orvik::battery
