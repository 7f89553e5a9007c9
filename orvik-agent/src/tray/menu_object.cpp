// com.canonical.dbusmenu at /MenuBar: the panel reads the tree with GetLayout and the property
// calls, and reports clicks with Event.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tray_impl.hpp"

namespace orvik::tray {

namespace {

using Names = std::vector<std::string>;

// Every handler gets the Tray::Impl that add_menu_object registered as userdata, so this cast is
// only valid for callbacks from MENU_VTABLE.
Tray::Impl& impl_of(void* userdata) { return *static_cast<Tray::Impl*>(userdata); }

// Reads an "as" argument into names. sd_bus_message_read returns 0 at the array's end, which ends
// the loop without an error. A negative result skips the exit, so the caller sees the failure. An
// empty array leaves names empty, which append_properties takes as all properties.
int read_names(sd_bus_message* m, Names& names) {
    int r = sd_bus_message_enter_container(m, 'a', "s");
    const char* name = nullptr;
    while (r >= 0 && (r = sd_bus_message_read(m, "s", &name)) > 0) names.emplace_back(name);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    return r;
}

// Writes one property as a variant typed by the alternative it holds: text as "s", a flag as "b"
// (widened to int, which is what sd-bus takes for a boolean), and otherwise the int32 as "i".
int append_value(sd_bus_message* m, const Property& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return sd_bus_message_append(m, "v", "s", text->c_str());
    if (const auto* flag = std::get_if<bool>(&value)) return sd_bus_message_append(m, "v", "b", int{*flag});
    return sd_bus_message_append(m, "v", "i", std::get<std::int32_t>(value));
}

// a{sv}: the item's properties, only the named ones when names are given.
int append_properties(sd_bus_message* m, const Properties& properties, const Names& names) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (const auto& [name, value] : properties) {
        // Once an entry has failed, the next turn returns at once and leaves the message
        // unfinished for the caller to drop.
        if (r < 0) return r;
        // A requested name the item lacks just adds no entry. An unrequested name is skipped:
        // names {"label"} on an item with label and enabled writes only label.
        if (!names.empty() && std::ranges::find(names, name) == names.end()) continue;
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", name.c_str());
        if (r >= 0) r = append_value(m, value);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// (ia{sv}av) with children down to `depth` levels (-1: all).
int append_layout(sd_bus_message* m, const MenuItem& item, int depth, const Names& names) {
    // The struct holds the id, the properties, then each child wrapped in a variant, as the "av"
    // part of the signature needs.
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", item.id);
    if (r >= 0) r = append_properties(m, item.properties, names);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    // The av array is opened even at depth 0, so an item sent without children still carries an
    // empty array. Depth counts down per level: depth 1 on the root sends its children with depth
    // 0, whose own arrays go out empty. -1 is passed on unchanged and never reaches 0.
    if (depth != 0) {
        for (const MenuItem& child : item.children) {
            if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
            if (r >= 0) r = append_layout(m, child, depth < 0 ? depth : depth - 1, names);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
    }
    // Closes the av array and then the struct opened first.
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

int unknown_item(sd_bus_error* error, std::int32_t id) {
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

// GetLayout(parent, depth, names) answers (revision, layout). An unknown parent is an INVALID_ARGS
// error rather than an empty tree.
int get_layout(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const Tray::Impl& tray = impl_of(userdata);
    std::int32_t parent = 0, depth = -1;
    Names names;
    int r = sd_bus_message_read(call, "ii", &parent, &depth);
    if (r >= 0) r = read_names(call, names);
    if (r < 0) return r;
    const MenuItem* item = find_item(tray.menu_root, parent);
    if (item == nullptr) return unknown_item(error, parent);

    // The reply is built by hand because the layout needs nested containers. A null bus in
    // sd_bus_send means the bus the call arrived on.
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = sd_bus_message_append(reply, "u", tray.menu_revision);
    if (r >= 0) r = append_layout(reply, *item, depth, names);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    // The reference is dropped whether the reply was sent or building it failed part way.
    sd_bus_message_unref(reply);
    return r;
}

// GetGroupProperties(ids, names) answers one (id, properties) struct per known id. The ids arrive
// as a raw int array, and the error argument is never set.
int get_group_properties(sd_bus_message* call, void* userdata, sd_bus_error*) {
    const Tray::Impl& tray = impl_of(userdata);
    const std::int32_t* ids = nullptr;
    std::size_t size = 0;
    Names names;
    int r = sd_bus_message_read_array(call, 'i', reinterpret_cast<const void**>(&ids), &size);
    if (r >= 0) r = read_names(call, names);
    if (r < 0) return r;
    // The size is in bytes: two ids arrive as size 8 and make two elements.
    const std::vector<std::int32_t> wanted(ids, ids + size / sizeof(std::int32_t));

    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    // Unknown ids are left out, as a menu that changed since the panel asked would have them.
    for (const std::int32_t id : wanted) {
        const MenuItem* item = find_item(tray.menu_root, id);
        // After a failed write, the remaining ids are passed over and the failure reaches the
        // return, because every later step is skipped.
        if (item == nullptr || r < 0) continue;
        r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0) r = sd_bus_message_append(reply, "i", id);
        if (r >= 0) r = append_properties(reply, item->properties, names);
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// GetProperty(id, name) answers the bare variant. An unknown item and an item without that
// property are both INVALID_ARGS errors.
int get_property(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const Tray::Impl& tray = impl_of(userdata);
    std::int32_t id = 0;
    const char* name = nullptr;
    if (int r = sd_bus_message_read(call, "is", &id, &name); r < 0) return r;
    const MenuItem* item = find_item(tray.menu_root, id);
    if (item == nullptr) return unknown_item(error, id);
    const auto found = item->properties.find(name);
    if (found == item->properties.end())
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "menu item %d has no property %s", id, name);

    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = append_value(reply, found->second);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// The action of a click on `id`; None for other events. False for an unknown id.
bool action_of(const Tray::Impl& tray, std::int32_t id, std::string_view event, MenuAction& action) {
    // Only the id decides the false result, so a hover on an unknown item is refused just like a
    // click on it.
    const MenuItem* item = find_item(tray.menu_root, id);
    if (item == nullptr) return false;
    // Any event but "clicked", such as "hovered", gives an empty MenuAction, and the tests show
    // that running it requests nothing.
    action = event == "clicked" ? item->action : MenuAction{};
    return true;
}

// Event(id, event_id, data, timestamp): data and timestamp are never read. An unknown id is
// refused before anything runs.
int event(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const Tray::Impl& tray = impl_of(userdata);
    std::int32_t id = 0;
    const char* event_id = nullptr;
    int r = sd_bus_message_read(call, "is", &id, &event_id);
    if (r < 0) return r;
    MenuAction action;
    if (!action_of(tray, id, event_id, action)) return unknown_item(error, id);
    // Answered first: what the click starts may take a while (a stage change talks to the mouse).
    r = sd_bus_reply_method_return(call, nullptr);
    // The handler returns the result of the reply. Nothing from the action comes back here.
    tray.run(action);
    return r;
}

// EventGroup answers with the ids it did not know, then runs the collected actions in the order of
// each item's first click.
int event_group(sd_bus_message* call, void* userdata, sd_bus_error*) {
    const Tray::Impl& tray = impl_of(userdata);
    std::vector<MenuAction> actions;
    std::set<std::int32_t> clicked;
    std::vector<std::int32_t> unknown;
    int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
    while (r >= 0 && (r = sd_bus_message_enter_container(call, 'r', "isvu")) > 0) {
        std::int32_t id = 0;
        const char* event_id = nullptr;
        r = sd_bus_message_read(call, "is", &id, &event_id);
        // Each entry's variant data and timestamp are skipped so the exit lands at the struct's
        // end.
        if (r >= 0) r = sd_bus_message_skip(call, "vu");
        if (r >= 0) r = sd_bus_message_exit_container(call);
        MenuAction action;
        // A read failure stops the loop, and the exit below is then skipped, so the call fails
        // without running any action it had collected.
        if (r < 0) break;
        if (!action_of(tray, id, event_id, action)) {
            unknown.push_back(id);
            continue;
        }
        // One run per item and call, however often the call repeats it: a flood of clicks in one
        // message must not become as many exchanges with a mouse.
        if (action.kind != MenuAction::Kind::None && clicked.insert(id).second) actions.push_back(std::move(action));
    }
    if (r >= 0) r = sd_bus_message_exit_container(call);
    if (r < 0) return r;

    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    // The unknown ids go out as an int array sized in bytes, empty when there are none. The reply
    // is sent before any action runs, for the same reason as in event.
    if (r >= 0) r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    for (const MenuAction& action : actions) tray.run(action);
    return r;
}

// The mice whose submenus these items are; every mouse for the root.
void add_shown_mice(const Tray::Impl& tray, const MenuItem& item, std::vector<std::string>& mice) {
    // Skips empty ids and any mouse already listed, so each mouse appears once, in the order first
    // met.
    const auto add = [&](const std::string& id) {
        if (!id.empty() && std::ranges::find(mice, id) == mice.end()) mice.push_back(id);
    };
    // At the root, each top-level child's submenu_of is added in menu order, and then the root's
    // own is tried as for any item. The tests show that Open and a stage item add no mouse.
    if (item.id == tray.menu_root.id)
        for (const MenuItem& child : item.children) add(child.submenu_of);
    add(item.submenu_of);
}

// The panel is answered at once that nothing needs updating; a stage table read afresh because the
// submenu opens arrives later as an ordinary change of the menu, so that a slow mouse never holds
// the menu back.
void tell_about_to_show(const Tray::Impl& tray, const std::vector<std::string>& mice) {
    // Calls nothing for an empty list, or when no about_to_show callback was given.
    if (!mice.empty() && tray.callbacks.about_to_show) tray.callbacks.about_to_show(mice);
}

int about_to_show(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const Tray::Impl& tray = impl_of(userdata);
    std::int32_t id = 0;
    if (int r = sd_bus_message_read(call, "i", &id); r < 0) return r;
    const MenuItem* item = find_item(tray.menu_root, id);
    if (item == nullptr) return unknown_item(error, id);
    std::vector<std::string> mice;
    add_shown_mice(tray, *item, mice);
    // The reply always says no update is needed, and it goes out before the callback runs.
    const int r = sd_bus_reply_method_return(call, "b", 0);
    tell_about_to_show(tray, mice);
    return r;
}

int about_to_show_group(sd_bus_message* call, void* userdata, sd_bus_error*) {
    const Tray::Impl& tray = impl_of(userdata);
    const std::int32_t* ids = nullptr;
    std::size_t size = 0;
    if (int r = sd_bus_message_read_array(call, 'i', reinterpret_cast<const void**>(&ids), &size); r < 0) return r;
    std::vector<std::int32_t> unknown;
    std::vector<std::string> mice;
    // With Garnet, 4242 and Slate in the request, the mice come out as Garnet's and then Slate's,
    // and 4242 is the only error.
    for (std::size_t i = 0; i < size / sizeof(std::int32_t); ++i) {
        if (const MenuItem* item = find_item(tray.menu_root, ids[i]))
            add_shown_mice(tray, *item, mice);
        else
            unknown.push_back(ids[i]);
    }

    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    // The first array, the ids needing an update, is always empty; the second holds the unknown
    // ids.
    if (r >= 0) r = sd_bus_message_append_array(reply, 'i', nullptr, 0);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    tell_about_to_show(tray, mice);
    return r;
}

int get_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 3u);
}

int get_menu_string(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                    sd_bus_error*) {
    // One getter serves both properties it is registered for, told apart by name: Status gives
    // "normal" and TextDirection gives "ltr".
    return sd_bus_message_append(reply, "s", std::string_view(property) == "Status" ? "normal" : "ltr");
}

int get_icon_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                        sd_bus_error*) {
    // An "as" with a count of 0 is an empty list.
    return sd_bus_message_append(reply, "as", 0);
}

// All four properties are constant, so none is ever announced as changed. announce_menu_change
// emits LayoutUpdated and ItemsPropertiesUpdated from this table.
const sd_bus_vtable MENU_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", get_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", get_menu_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_menu_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", get_icon_theme_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", get_group_properties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", about_to_show_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

// The slot is kept in tray.menu_object, and &tray is every handler's userdata, so tray must stay
// at its address while that slot is held. On failure, menu_object is left as it was.
int add_menu_object(Tray::Impl& tray) {
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_add_object_vtable(tray.bus, &slot, MENU_PATH, MENU_INTERFACE, MENU_VTABLE, &tray);
    if (r >= 0) tray.menu_object.reset(slot);
    return r;
}

// Compares the menu as it was before with tray.menu_root. A different tree bumps the revision and
// sends only LayoutUpdated. The same tree sends ItemsPropertiesUpdated with the changed and
// removed properties, or nothing when none changed.
void announce_menu_change(Tray::Impl& tray, const MenuItem& before) {
    if (!same_layout(before, tray.menu_root)) {
        ++tray.menu_revision;
        // Parent 0 names the root as the part of the tree to read again.
        sd_bus_emit_signal(tray.bus, MENU_PATH, MENU_INTERFACE, "LayoutUpdated", "ui", tray.menu_revision, 0);
        return;
    }
    const std::vector<ItemChange> changes = changed_properties(before, tray.menu_root);
    if (changes.empty()) return;

    sd_bus_message* signal = nullptr;
    int r = sd_bus_message_new_signal(tray.bus, &signal, MENU_PATH, MENU_INTERFACE, "ItemsPropertiesUpdated");
    if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "(ia{sv})");
    for (const ItemChange& change : changes) {
        // An item with no updated values is left out of the first array, and one with no removed
        // names out of the second, so an item can appear in either or both.
        if (r < 0 || change.updated.empty()) continue;
        r = sd_bus_message_open_container(signal, 'r', "ia{sv}");
        if (r >= 0) r = sd_bus_message_append(signal, "i", change.id);
        if (r >= 0) r = append_properties(signal, change.updated, {});
        if (r >= 0) r = sd_bus_message_close_container(signal);
    }
    if (r >= 0) r = sd_bus_message_close_container(signal);
    if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "(ias)");
    for (const ItemChange& change : changes) {
        if (r < 0 || change.removed.empty()) continue;
        r = sd_bus_message_open_container(signal, 'r', "ias");
        if (r >= 0) r = sd_bus_message_append(signal, "i", change.id);
        // append_strv takes a null-terminated char* array. The const_cast only fits that
        // signature; the strings are read while change is still alive.
        std::vector<char*> names;
        for (const std::string& name : change.removed) names.push_back(const_cast<char*>(name.c_str()));
        names.push_back(nullptr);
        if (r >= 0) r = sd_bus_message_append_strv(signal, names.data());
        if (r >= 0) r = sd_bus_message_close_container(signal);
    }
    if (r >= 0) r = sd_bus_message_close_container(signal);
    // If any write failed, the half-built signal is dropped unsent.
    if (r >= 0) sd_bus_send(tray.bus, signal, nullptr);
    sd_bus_message_unref(signal);
}

}  // namespace orvik::tray
