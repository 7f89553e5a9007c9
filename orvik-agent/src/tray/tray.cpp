/*
 * Serves the agent's tray icon on the session bus and keeps it registered with whatever watcher
 * the panel runs. start takes a bus name unique to this process, then publishes the item object
 * and the menu object, both backed by one Impl. It then adds a match for the watcher name changing
 * owner, and only after that sends RegisterStatusNotifierItem. Every sd-bus callback here reaches
 * that Impl through its userdata pointer. update diffs the new mice against the stored ones and
 * emits signals only for what changed, while panel calls reach the agent through Impl::run.
 */
#include "tray.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <unistd.h>

#include "tray_impl.hpp"

namespace orvik::tray {

namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher";
// Filtered on arg0, so only owner changes of the watcher name wake the tray, not every name on the
// bus.
constexpr const char* WATCHER_MATCH =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'";

constexpr const char* TITLE = "Orvik";

// Items of one process are told apart by the number after the pid.
std::atomic<unsigned> items_started{0};

// Each vtable, match and async call in this file registers the Impl itself as userdata, so this
// cast holds for all of them.
Tray::Impl& impl_of(void* userdata) { return *static_cast<Tray::Impl*>(userdata); }

// sd-bus reports failures as negative errno values, so the sign is flipped before the lookup, e.g.
// -EEXIST becomes the text for EEXIST.
std::string errno_text(int negative_errno) { return std::strerror(-negative_errno); }

void register_with_watcher(Tray::Impl& tray);

int on_registered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    Tray::Impl& tray = impl_of(userdata);
    // The call has been answered, so its slot is dropped before anything else.
    tray.registration.reset();
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    // said_no_watcher is set only below and never cleared, so a failed registration is logged once
    // for the tray's whole life, however often a panel comes and goes.
    if (error == nullptr || tray.said_no_watcher) return 0;
    tray.said_no_watcher = true;
    // Tells a bus with no watcher at all apart from a watcher that answered and refused.
    if (sd_bus_error_has_names(error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
        tray.log("warning: no StatusNotifierWatcher on the session bus: no tray icon until a panel with a tray starts");
    else
        tray.log(fmt::format("warning: the panel did not take the tray icon: {}",
                             error->message != nullptr ? error->message : error->name));
    return 0;
}

void register_with_watcher(Tray::Impl& tray) {
    sd_bus_message* raw = nullptr;
    // If the call cannot be built, no registration is attempted; the next owner change of the
    // watcher tries again.
    if (sd_bus_message_new_method_call(tray.bus, &raw, WATCHER_NAME, WATCHER_PATH, WATCHER_INTERFACE,
                                       "RegisterStatusNotifierItem") < 0)
        return;
    sd_bus_message_set_auto_start(raw, 0);  // a watcher comes with a panel, never on demand
    sd_bus_slot* slot = nullptr;
    // The only argument is the item's own bus name. Storing the slot replaces any earlier pending
    // call's slot, and the reply then reaches on_registered. If either step fails, nothing is
    // kept.
    if (sd_bus_message_append(raw, "s", tray.bus_name.c_str()) >= 0 &&
        sd_bus_call_async(tray.bus, &slot, raw, on_registered, &tray, 0) >= 0)
        tray.registration.reset(slot);
    // The message is dropped here whether or not it was sent.
    sd_bus_message_unref(raw);
}

// A panel started (or restarted): it knows nothing of the icon until told.
int on_watcher_owner_changed(sd_bus_message* signal, void* userdata, sd_bus_error*) {
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    // An empty new owner means the watcher left; there is nothing to register with until one
    // appears again.
    if (new_owner != nullptr && new_owner[0] != '\0') register_with_watcher(impl_of(userdata));
    return 0;
}

// Answers every string property. Names not listed, such as OverlayIconName and AttentionMovieName,
// get "". Status and both icon names are read from look, so they follow update.
int get_string(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
               sd_bus_error*) {
    const Tray::Impl& tray = impl_of(userdata);
    const std::string_view name(property);
    const char* value = "";
    if (name == "Category") value = "Hardware";
    else if (name == "Id") value = "orvik";
    else if (name == "Title") value = TITLE;
    else if (name == "Status") value = tray.look.status.c_str();
    else if (name == "IconName" || name == "AttentionIconName") value = tray.look.icon.c_str();
    return sd_bus_message_append(reply, "s", value);
}

int get_no_pixmaps(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // An array of zero elements: the icon is given only by name.
    return sd_bus_message_append(reply, "a(iiay)", 0);
}

int get_tooltip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                sd_bus_error*) {
    const Tray::Impl& tray = impl_of(userdata);
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    // The struct is icon name "", no pixmaps, the title, then the text from look.
    if (r >= 0) r = sd_bus_message_append(reply, "sa(iiay)ss", "", 0, TITLE, tray.look.tooltip.c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
}

int get_window_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
}

int get_menu_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "o", MENU_PATH);
}

int get_item_is_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 0);
}

int activate(sd_bus_message* call, void* userdata, sd_bus_error*) {
    // The caller is answered before the callback runs, as Callbacks requires, so a slow callback
    // or one that calls update does not hold the panel's reply.
    const int r = sd_bus_reply_method_return(call, nullptr);
    impl_of(userdata).run({MenuAction::Kind::Open, {}, 0});
    return r;
}

// The menu is the panel's to show; a middle click and the wheel mean nothing here.
int answer_only(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, nullptr); }

// Properties flagged CONST never change. Status, IconName, AttentionIconName and ToolTip carry no
// flag because update changes them and signals it. Offset 0 makes each getter receive the Impl
// pointer registered with the table.
const sd_bus_vtable ITEM_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", get_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", get_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", get_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_string, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", get_window_id, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", get_string, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_no_pixmaps, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", get_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", get_no_pixmaps, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", get_string, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", get_no_pixmaps, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", get_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_tooltip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", get_item_is_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", get_menu_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", answer_only, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", answer_only, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", answer_only, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

void emit(Tray::Impl& tray, const char* member) {
    // Sends a signal with no arguments; NewStatus, which carries the status string, is sent
    // directly in update instead.
    sd_bus_emit_signal(tray.bus, ITEM_PATH, ITEM_INTERFACE, member, nullptr);
}

}  // namespace

void Tray::Impl::log(std::string_view line) const {
    if (callbacks.log) {
        callbacks.log(line);
        return;
    }
    // %.* is used because a string_view need not end in NUL.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// Each kind goes to its callback only if that callback is set, so an unset one makes the menu item
// do nothing.
void Tray::Impl::run(const MenuAction& action) const {
    switch (action.kind) {
    case MenuAction::Kind::None: return;
    case MenuAction::Kind::Open:
        if (callbacks.activate) callbacks.activate();
        return;
    case MenuAction::Kind::ChooseStage:
        if (callbacks.choose_stage) callbacks.choose_stage(action.mouse, action.stage);
        return;
    case MenuAction::Kind::Restore:
        if (callbacks.restore) callbacks.restore(action.mouse);
        return;
    case MenuAction::Kind::Quit:
        if (callbacks.quit) callbacks.quit();
        return;
    case MenuAction::Kind::UseProfile:
        if (callbacks.use_profile) callbacks.use_profile(action.mouse, action.profile);
        return;
    case MenuAction::Kind::LinkApplication:
        if (callbacks.link_application) callbacks.link_application(action.mouse, action.profile, action.application);
        return;
    }
}

std::expected<std::unique_ptr<Tray>, std::string> Tray::start(sd_bus* bus, Callbacks callbacks) {
    auto impl = std::make_unique<Impl>();
    impl->bus = bus;
    impl->callbacks = std::move(callbacks);
    // The first tray in a process gets suffix 1 and a second gets 2, since the counter is
    // incremented before use.
    impl->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++items_started);

    // Flags 0: if another connection already owns the name, this fails rather than queueing.
    if (int r = sd_bus_request_name(bus, impl->bus_name.c_str(), 0); r < 0)
        return std::unexpected(fmt::format("cannot take the bus name {}: {}", impl->bus_name, errno_text(r)));
    sd_bus_slot* slot = nullptr;
    // On any early return from here on, impl is destroyed, and the slots already stored in it go
    // with it.
    if (int r = sd_bus_add_object_vtable(bus, &slot, ITEM_PATH, ITEM_INTERFACE, ITEM_VTABLE, impl.get()); r < 0)
        return std::unexpected(fmt::format("cannot serve the tray icon: {}", errno_text(r)));
    impl->item_object.reset(slot);
    if (int r = add_menu_object(*impl); r < 0)
        return std::unexpected(fmt::format("cannot serve the tray menu: {}", errno_text(r)));
    // Watch for a panel first, so that one starting between the two messages is not missed.
    if (int r = sd_bus_add_match_async(bus, &slot, WATCHER_MATCH, on_watcher_owner_changed, nullptr, impl.get());
        r < 0)
        return std::unexpected(fmt::format("cannot watch for a panel: {}", errno_text(r)));
    impl->watcher_match.reset(slot);
    // start succeeds even with no watcher running; the outcome arrives later in on_registered.
    register_with_watcher(*impl);
    // The constructor is private, so make_unique cannot be used.
    return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Sent without a callback. Afterwards impl_ is destroyed and its slots unpublish the objects and
// drop the match.
Tray::~Tray() {
    // The panel forgets the icon when its name goes.
    sd_bus_release_name_async(impl_->bus, nullptr, impl_->bus_name.c_str(), nullptr, nullptr);
}

const std::string& Tray::bus_name() const { return impl_->bus_name; }

void Tray::update(std::vector<MouseView> mice) {
    Impl& tray = *impl_;
    // Compared through the defaulted == on every field, so an identical view sends no signal and
    // rebuilds nothing.
    if (mice == tray.mice) return;
    tray.mice = std::move(mice);

    // exchange keeps the old look for the comparisons below. For example, if only the tooltip
    // differs, only NewToolTip goes out. A new icon sends both icon signals, since both names come
    // from look.icon.
    const Look before = std::exchange(tray.look, look_of(tray.mice));
    if (tray.look.icon != before.icon) {
        emit(tray, "NewIcon");
        emit(tray, "NewAttentionIcon");
    }
    if (tray.look.tooltip != before.tooltip) emit(tray, "NewToolTip");
    if (tray.look.status != before.status)
        sd_bus_emit_signal(tray.bus, ITEM_PATH, ITEM_INTERFACE, "NewStatus", "s", tray.look.status.c_str());

    // The old root is kept so that announce_menu_change can diff it against the menu just built.
    const MenuItem menu_before = std::exchange(tray.menu_root, tray.menu.build(tray.mice));
    announce_menu_change(tray, menu_before);
}

}  // namespace orvik::tray
