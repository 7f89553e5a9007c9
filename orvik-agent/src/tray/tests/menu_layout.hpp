#pragma once
// The menu as a panel sees it: a GetLayout answer read into a tree, drawn as an outline, and its
// items found by label.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

namespace orvik::tray::test {

struct Item {
    std::int32_t id = 0;
    std::map<std::string, std::string> properties;  // every value as text
    std::vector<Item> children;
};

// Reads one (ia{sv}av) item of a GetLayout answer, with its children.
inline bool read_item(sd_bus_message* m, Item& item) {
    if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") <= 0) return false;
    sd_bus_message_read(m, "i", &item.id);
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* name = nullptr;
        const char* type = nullptr;
        sd_bus_message_read(m, "s", &name);
        sd_bus_message_peek_type(m, nullptr, &type);
        sd_bus_message_enter_container(m, 'v', type);
        std::string value;
        if (type[0] == 's') {
            const char* s = nullptr;
            sd_bus_message_read(m, "s", &s);
            value = s;
        } else if (type[0] == 'b') {
            int b = 0;
            sd_bus_message_read(m, "b", &b);
            value = b != 0 ? "true" : "false";
        } else if (type[0] == 'i') {
            std::int32_t i = 0;
            sd_bus_message_read(m, "i", &i);
            value = std::to_string(i);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
        item.properties[name] = value;
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_enter_container(m, 'a', "v");
    while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
        item.children.emplace_back();
        if (!read_item(m, item.children.back())) return false;
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
    return true;
}

// One line per item, indented by depth: "(x)" / "( )" for radio items, "---" for separators,
// "[off]" for disabled ones, ">" for submenus.
inline void outline(const Item& item, int depth, std::string& out) {
    for (const Item& child : item.children) {
        const auto& p = child.properties;
        const auto get = [&](const char* name) {
            const auto found = p.find(name);
            return found == p.end() ? std::string() : found->second;
        };
        std::string line(static_cast<std::size_t>(depth) * 2, ' ');
        if (get("type") == "separator") {
            line += "---";
        } else {
            if (get("toggle-type") == "radio") line += get("toggle-state") == "1" ? "(x) " : "( ) ";
            line += get("label");
            if (get("enabled") == "false") line += " [off]";
            if (get("children-display") == "submenu") line += " >";
        }
        out += line + "\n";
        outline(child, depth + 1, out);
    }
}

// The id of the item with this label, anywhere below `root`; 0 when there is none.
inline std::int32_t id_with_label(const Item& root, const std::string& label) {
    for (const Item& child : root.children) {
        const auto found = child.properties.find("label");
        if (found != child.properties.end() && found->second == label) return child.id;
        if (const std::int32_t id = id_with_label(child, label); id != 0) return id;
    }
    return 0;
}

}  // namespace orvik::tray::test
