#pragma once
// The icon's menu as a tree of items. An item's id stays with its meaning (a stage of a mouse,
// "Quit") for the life of the tray, so a click on a menu the panel drew before an update never
// lands on another item.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "tray.hpp"

namespace orvik::tray {

using Property = std::variant<std::string, bool, std::int32_t>;
using Properties = std::map<std::string, Property>;

struct MenuAction {
    enum class Kind : std::uint8_t { None, Open, ChooseStage, Restore, Quit, UseProfile, LinkApplication };
    Kind kind = Kind::None;
    std::string mouse;  // MouseView::id
    std::size_t stage = 0;
    std::string profile{};  // UseProfile, LinkApplication: its name
    std::string application{};  // LinkApplication: the name to link
    friend bool operator==(const MenuAction&, const MenuAction&) = default;
};

struct MenuItem {
    std::int32_t id = 0;
    Properties properties;
    std::vector<MenuItem> children;
    MenuAction action;
    std::string submenu_of{};  // the MouseView::id whose submenu this item is; empty for the others
};

inline constexpr const char* OPEN_LABEL = "Open Orvik";
inline constexpr const char* QUIT_LABEL = "Quit";
inline constexpr const char* RESTORE_LABEL = "Restore remembered settings";

class Menu {
public:
    // The root (id 0) for these mice: a submenu per mouse, then "Open Orvik" and "Quit".
    MenuItem build(const std::vector<MouseView>& mice);

private:
    std::int32_t id_for(const std::string& meaning);

    std::map<std::string, std::int32_t> ids_;
    std::int32_t next_id_ = 1;
};

// The item with this id in the tree, or null.
const MenuItem* find_item(const MenuItem& root, std::int32_t id);

// The same ids in the same places: only properties may differ.
bool same_layout(const MenuItem& a, const MenuItem& b);

// For two trees of the same layout, the items whose properties differ, each with the new values of
// its changed properties and the names of those it lost.
struct ItemChange {
    std::int32_t id = 0;
    Properties updated;
    std::vector<std::string> removed;
};
std::vector<ItemChange> changed_properties(const MenuItem& before, const MenuItem& after);

}  // namespace orvik::tray
