#pragma once
// How the icon looks for a set of present mice: its status, its icon name and its tooltip.

#include <cstdint>
#include <string>
#include <vector>

#include "tray.hpp"

namespace orvik::tray {

// The installed application icon, shown when no present mouse reports a battery level.
inline constexpr const char* APP_ICON = "orvik";

struct Look {
    std::string status;  // "Active" (also with no mouse: the icon stays in the panel) or "NeedsAttention"
    std::string icon;
    std::string tooltip;  // one line per mouse, or a line saying there is none
    friend bool operator==(const Look&, const Look&) = default;
};

Look look_of(const std::vector<MouseView>& mice);

// battery-full, -good, -low, -caution or -empty, with "-charging" while charging.
std::string battery_icon(std::uint8_t level, bool charging);

// "80 %, charging" / "80 %, not charging" / "asleep or out of range", as `orvik battery` says it.
std::string battery_text(const BatteryView& battery);

// "Norvel Slate (Wired): 80 %, charging", or the name alone for a mouse without a battery.
std::string mouse_line(const MouseView& mouse);

}  // namespace orvik::tray
