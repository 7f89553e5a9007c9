/*
 * Builds the tray icon's menu tree from the present mice and compares two builds. Menu maps each
 * item's meaning string to an id, so a rebuild gives the same item the same id. same_layout tells
 * whether only properties differ, and in that case changed_properties lists, item by item, the
 * properties that were set or dropped. find_item maps a clicked id back to its item and action.
 */
#include "menu.hpp"

#include <fmt/format.h>

#include "look.hpp"

namespace orvik::tray {

namespace {

// dbusmenu reads an underscore as the mark of an access key; a doubled one is a plain underscore.
std::string label_text(std::string_view text) {
    // For example, "a_b" becomes "a__b".
    std::string out;
    for (const char c : text) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// index is zero-based but the label counts from 1, and the label shows x:y only when the axes
// differ; for example, index 0 at 800 by 800 reads "Stage 1: 800 DPI".
std::string stage_label(std::size_t index, const hid::DpiStage& stage) {
    if (stage.x == stage.y) return fmt::format("Stage {}: {} DPI", index + 1, stage.x);
    return fmt::format("Stage {}: {}:{} DPI", index + 1, stage.x, stage.y);
}

// Walks both trees in step by child index, so at every level before must have at least as many
// children as after; same_layout checks this.
void collect_changes(const MenuItem& before, const MenuItem& after, std::vector<ItemChange>& changes) {
    ItemChange change{after.id, {}, {}};
    for (const auto& [name, value] : after.properties) {
        const auto old = before.properties.find(name);
        // A property counts as updated when it is new or its value differs; names found only in
        // before go to removed.
        if (old == before.properties.end() || old->second != value) change.updated.emplace(name, value);
    }
    for (const auto& [name, value] : before.properties)
        if (!after.properties.contains(name)) change.removed.push_back(name);
    // Items with no difference are left out, and a parent is listed before its children.
    if (!change.updated.empty() || !change.removed.empty()) changes.push_back(std::move(change));
    for (std::size_t i = 0; i < after.children.size(); ++i)
        collect_changes(before.children[i], after.children[i], changes);
}

}  // namespace

// A new meaning takes next_id_ and advances it, while a known meaning gets its stored id back. Ids
// therefore start at 1 and are never handed to a second meaning, which leaves 0 to the root.
std::int32_t Menu::id_for(const std::string& meaning) {
    const auto [it, added] = ids_.try_emplace(meaning, next_id_);
    if (added) ++next_id_;
    return it->second;
}

MenuItem Menu::build(const std::vector<MouseView>& mice) {
    // The root is always id 0 and is not in the id map.
    MenuItem root{0, {{"children-display", std::string("submenu")}}, {}, {}};
    const auto separator = [this](const std::string& meaning) {
        return MenuItem{id_for(meaning), {{"type", std::string("separator")}}, {}, {}};
    };

    for (const MouseView& mouse : mice) {
        // Every meaning under a mouse starts with the mouse's id, so the same mouse keeps its item
        // ids across rebuilds.
        const std::string key = "mouse/" + mouse.id;
        MenuItem submenu{id_for(key),
                         {{"label", label_text(mouse.name)}, {"children-display", std::string("submenu")}},
                         {},
                         {},
                         mouse.id};
        if (mouse.battery)
            submenu.children.push_back(
                {id_for(key + "/battery"),
                 {{"label", label_text("Battery: " + battery_text(*mouse.battery))}, {"enabled", false}},
                 {},
                 {}});
        if (mouse.stages) {
            for (std::size_t i = 0; i < mouse.stages->stages.size(); ++i) {
                // toggle-state 1 marks the radio item of the stage at stages->active; every other
                // stage gets 0.
                const bool active = i == mouse.stages->active;
                submenu.children.push_back({id_for(fmt::format("{}/stage/{}", key, i)),
                                            {{"label", stage_label(i, mouse.stages->stages[i])},
                                             {"toggle-type", std::string("radio")},
                                             {"toggle-state", std::int32_t{active ? 1 : 0}}},
                                            {},
                                            {MenuAction::Kind::ChooseStage, mouse.id, i}});
            }
        }
        if (!mouse.profiles.empty()) {
            // A separator goes in only when battery or stage items are already above it, so a
            // submenu never starts with one.
            if (!submenu.children.empty()) submenu.children.push_back(separator(key + "/profiles-separator"));
            for (const std::string& profile : mouse.profiles) {
                const bool in_use = mouse.profile_in_use == profile;
                submenu.children.push_back({id_for(key + "/profile/" + profile),
                                            {{"label", label_text("Profile: " + profile)},
                                             {"toggle-type", std::string("radio")},
                                             {"toggle-state", std::int32_t{in_use ? 1 : 0}}},
                                            {},
                                            {MenuAction::Kind::UseProfile, mouse.id, 0, profile}});
            }
            // The item names the application, so that a click on a menu drawn before it changed
            // links the one that was shown.
            if (mouse.link_application && !mouse.link_application->empty()) {
                const std::string& app = *mouse.link_application;
                // The meaning includes the application name, so linking a different application
                // gets ids of its own.
                MenuItem link{id_for(key + "/link/" + app),
                              {{"label", label_text("Link " + app + " to")}, {"children-display", std::string("submenu")}},
                              {},
                              {}};
                for (const std::string& profile : mouse.profiles)
                    link.children.push_back({id_for(key + "/link/" + app + "/" + profile),
                                             {{"label", label_text(profile)}},
                                             {},
                                             {MenuAction::Kind::LinkApplication, mouse.id, 0, profile, app}});
                submenu.children.push_back(std::move(link));
            }
        }
        if (mouse.has_remembered) {
            // This separator has its own meaning, different from the profiles separator, so a
            // submenu that has both gets two distinct ids.
            if (!submenu.children.empty()) submenu.children.push_back(separator(key + "/separator"));
            submenu.children.push_back({id_for(key + "/restore"),
                                        {{"label", std::string(RESTORE_LABEL)}},
                                        {},
                                        {MenuAction::Kind::Restore, mouse.id, 0}});
        }
        root.children.push_back(std::move(submenu));
    }

    // The separator before "Open Orvik" and "Quit" goes in only when there are mouse submenus
    // above it.
    if (!mice.empty()) root.children.push_back(separator("separator"));
    root.children.push_back({id_for("open"), {{"label", std::string(OPEN_LABEL)}}, {}, {MenuAction::Kind::Open, {}, 0}});
    root.children.push_back({id_for("quit"), {{"label", std::string(QUIT_LABEL)}}, {}, {MenuAction::Kind::Quit, {}, 0}});
    return root;
}

// Searches depth-first, the parent before its children, and returns the first match.
const MenuItem* find_item(const MenuItem& root, std::int32_t id) {
    if (root.id == id) return &root;
    for (const MenuItem& child : root.children)
        if (const MenuItem* found = find_item(child, id)) return found;
    return nullptr;
}

// Compares ids and child counts recursively; properties and actions are ignored.
bool same_layout(const MenuItem& a, const MenuItem& b) {
    if (a.id != b.id || a.children.size() != b.children.size()) return false;
    for (std::size_t i = 0; i < a.children.size(); ++i)
        if (!same_layout(a.children[i], b.children[i])) return false;
    return true;
}

std::vector<ItemChange> changed_properties(const MenuItem& before, const MenuItem& after) {
    std::vector<ItemChange> changes;
    collect_changes(before, after, changes);
    return changes;
}

}  // namespace orvik::tray
