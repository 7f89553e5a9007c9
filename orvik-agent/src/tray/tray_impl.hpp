#pragma once
// The tray's state, shared by the item object (tray.cpp) and the menu object (menu_object.cpp).

#include <cstdint>
#include <string>
#include <vector>

#include "look.hpp"
#include "menu.hpp"
#include "tray.hpp"

namespace orvik::tray {

inline constexpr const char* ITEM_PATH = "/StatusNotifierItem";
inline constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
inline constexpr const char* MENU_PATH = "/MenuBar";
inline constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";

// Frees an sd-bus slot: a served object, a match or a call still waiting for its answer.
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

struct Tray::Impl {
    sd_bus* bus = nullptr;
    Callbacks callbacks;
    std::string bus_name;

    std::vector<MouseView> mice;
    Look look = look_of({});
    Menu menu;
    MenuItem menu_root = menu.build({});
    std::uint32_t menu_revision = 1;

    SlotPtr item_object, menu_object, watcher_match, registration;
    bool said_no_watcher = false;

    void log(std::string_view line) const;
    // Runs what a menu item stands for.
    void run(const MenuAction& action) const;
};

// Serves the menu at MENU_PATH.
int add_menu_object(Tray::Impl& tray);

// Tells the panel what changed between the served menu `before` and the one now in `tray`.
void announce_menu_change(Tray::Impl& tray, const MenuItem& before);

}  // namespace orvik::tray
