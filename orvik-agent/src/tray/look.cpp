/*
 * Turns the present mice into the tray icon's status, icon name and tooltip. Only batteries that
 * answered affect the status and icon, and the icon follows the lowest level among them.
 */
#include "look.hpp"

#include <fmt/format.h>

namespace orvik::tray {

namespace {

// Low means at or below the mouse's own threshold while not charging; a battery that did not
// answer is never low.
bool is_low(const BatteryView& battery) {
    return battery.answered && !battery.status.charging && battery.status.level <= battery.status.low_threshold;
}

}  // namespace

std::string battery_icon(std::uint8_t level, bool charging) {
    // For example, level 49 gives battery-low and level 4 gives battery-empty.
    const char* name = level >= 80 ? "battery-full"
                       : level >= 50 ? "battery-good"
                       : level >= 20 ? "battery-low"
                       : level >= 5  ? "battery-caution"
                                     : "battery-empty";
    return charging ? fmt::format("{}-charging", name) : std::string(name);
}

std::string battery_text(const BatteryView& battery) {
    if (!battery.answered) return "asleep or out of range";
    return fmt::format("{} %, {}", battery.status.level, battery.status.charging ? "charging" : "not charging");
}

std::string mouse_line(const MouseView& mouse) {
    if (!mouse.battery) return mouse.name;
    return fmt::format("{}: {}", mouse.name, battery_text(*mouse.battery));
}

// No mouse plugged in: the icon stays in the panel (a passive one is hidden by most), so that its
// menu, and Quit, stay in reach.
constexpr const char* NO_MOUSE = "No Norvel mouse plugged in";

Look look_of(const std::vector<MouseView>& mice) {
    // The tooltip starts as the no-mouse line only when mice is empty; otherwise it is each
    // mouse's line, joined by newlines.
    Look look{"Active", APP_ICON, mice.empty() ? NO_MOUSE : ""};
    const BatteryView* lowest = nullptr;
    for (const MouseView& mouse : mice) {
        if (!look.tooltip.empty()) look.tooltip += '\n';
        look.tooltip += mouse_line(mouse);
        if (!mouse.battery || !mouse.battery->answered) continue;
        if (is_low(*mouse.battery)) look.status = "NeedsAttention";
        // Only a strictly lower level replaces the current choice, so on a tie the first mouse
        // wins.
        if (lowest == nullptr || mouse.battery->status.level < lowest->status.level) lowest = &*mouse.battery;
    }
    if (lowest != nullptr) look.icon = battery_icon(lowest->status.level, lowest->status.charging);
    return look;
}

}  // namespace orvik::tray
