#include "focus/x11_focus_source.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include "orvik/hid/printable.hpp"
#include "orvik/hid/utf8.hpp"

namespace orvik::agent::focus {

namespace {

template <class T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// The modifiers a window manager cycles windows with (Alt+Tab, Super+Tab): their index in the
// modifier mapping.
constexpr int MOD1_INDEX = 3;  // Alt
constexpr int MOD4_INDEX = 6;  // Super

std::string connection_error(int code) {
    switch (code) {
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "an extension it needs is missing";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "a request was too long";
    case XCB_CONN_CLOSED_PARSE_ERR: return "the display name does not parse";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the display has no such screen";
    default: return "the connection failed or closed";
    }
}

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = hid::utf8_sequence_length(text.substr(i));
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// WM_CLASS is Latin-1 by the old rules and UTF-8 in practice: text that is not UTF-8 is taken as
// Latin-1. Control characters are escaped, so that the name is safe for the bus, the log and a
// comparison alike.
std::string window_text(std::string_view bytes) {
    if (valid_utf8(bytes)) return hid::printable(bytes);
    std::string text;
    for (const char c : bytes) hid::append_utf8(text, static_cast<unsigned char>(c));
    return hid::printable(text);
}

// The program's name: its executable's file name, else its short name (cut to 15 bytes by the kernel).
std::string program_of(std::uint32_t pid) {
    if (pid == 0) return {};
    const std::filesystem::path proc = fmt::format("/proc/{}", pid);
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink(proc / "exe", error);
    if (!error && exe.has_filename()) {
        std::string name = exe.filename().string();
        // A program replaced while it runs is named "… (deleted)" by the kernel.
        if (const std::size_t deleted = name.rfind(" (deleted)"); deleted != std::string::npos && deleted > 0)
            name.erase(deleted);
        return window_text(name);
    }
    std::ifstream comm(proc / "comm");
    std::string name;
    std::getline(comm, name);
    return window_text(name);
}

class X11FocusSource final : public FocusSource {
public:
    X11FocusSource(xcb_connection_t* connection, std::unique_ptr<xcb_ewmh_connection_t> ewmh, int screen,
                   std::string display)
        : connection_(connection), ewmh_(std::move(ewmh)), screen_(screen), display_(std::move(display)) {
        root_ = ewmh_->screens[screen_]->root;
        const xcb_query_extension_reply_t* res = xcb_get_extension_data(connection_, &xcb_res_id);
        if (res != nullptr && res->present) {
            Reply<xcb_res_query_version_reply_t> version{
                xcb_res_query_version_reply(connection_, xcb_res_query_version(connection_, 1, 2), nullptr)};
            has_client_ids_ = version && (version->server_major > 1 || version->server_minor >= 2);
        }
        read_switching_keys();
    }
    ~X11FocusSource() override {
        xcb_ewmh_connection_wipe(ewmh_.get());
        xcb_disconnect(connection_);
    }

    int fd() const override { return xcb_get_file_descriptor(connection_); }
    std::string name() const override { return "the X display " + display_; }

    FocusUpdate current() override {
        if (auto lost = check_connection()) return *lost;
        return read_front(false);
    }

    FocusUpdate read() override {
        bool moved = false;
        bool renamed = false;
        // Everything the server sent: later changes replace earlier ones, so the last one wins.
        const auto sort = [&](const xcb_generic_event_t& event) {
            const std::uint8_t type = event.response_type & 0x7f;
            if (type == XCB_MAPPING_NOTIFY) {
                read_switching_keys();
                return;
            }
            if (type != XCB_PROPERTY_NOTIFY) return;
            const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (change.window == root_ && change.atom == ewmh_->_NET_ACTIVE_WINDOW) moved = true;
            if (change.window == front_window_ && change.window != root_ && change.atom == XCB_ATOM_WM_CLASS)
                renamed = true;
        };
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) sort(*event);
        if (auto lost = check_connection()) return *lost;
        if (!moved && !renamed) return {};
        FocusUpdate update = moved ? read_front(true) : read_renamed();
        // The reads may have brought more events in with their replies: read now, so that the
        // descriptor is not left quiet with events queued.
        for (;;) {
            moved = renamed = false;
            while (Reply<xcb_generic_event_t> event{xcb_poll_for_queued_event(connection_)}) sort(*event);
            if (moved)
                update = read_front(true);
            else if (renamed)
                update = read_renamed();
            else
                break;
        }
        return update;
    }

    bool switching_keys_held() override {
        if (switching_keys_.empty()) return false;
        Reply<xcb_query_keymap_reply_t> keymap{
            xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr)};
        if (!keymap) return false;
        for (const xcb_keycode_t key : switching_keys_)
            if ((keymap->keys[key / 8] >> (key % 8)) & 1) return true;
        return false;
    }

private:
    std::optional<FocusUpdate> check_connection() {
        if (int code = xcb_connection_has_error(connection_); code != 0)
            return FocusUpdate{.kind = FocusUpdate::Kind::Lost, .front = {},
                               .why = fmt::format("the X display closed ({})", connection_error(code)),
                               .hidden_window = false};
        return std::nullopt;
    }

    void read_switching_keys() {
        switching_keys_.clear();
        Reply<xcb_get_modifier_mapping_reply_t> mapping{
            xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr)};
        if (!mapping) return;
        const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(mapping.get());
        const int per_modifier = mapping->keycodes_per_modifier;
        for (const int modifier : {MOD1_INDEX, MOD4_INDEX})
            for (int i = 0; i < per_modifier; ++i)
                if (const xcb_keycode_t key = keys[modifier * per_modifier + i]; key != 0) switching_keys_.push_back(key);
    }

    // The window in front is watched for a change of its WM_CLASS (set after it was mapped).
    void watch(xcb_window_t window) {
        if (window == front_window_) return;
        const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        const std::uint32_t properties = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // A window that is gone answers with an error, which read() skips.
        if (front_window_ != XCB_WINDOW_NONE) xcb_change_window_attributes(connection_, front_window_, XCB_CW_EVENT_MASK, &none);
        if (window != XCB_WINDOW_NONE) xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &properties);
        xcb_flush(connection_);
        front_window_ = window;
    }

    // Whether the window that was in front is still shown: then a focus on no X11 window went to a
    // window the X server does not show (a Wayland-native one), not to an empty desktop.
    bool still_shown(xcb_window_t window) {
        if (window == XCB_WINDOW_NONE) return false;
        Reply<xcb_get_window_attributes_reply_t> attributes{xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr)};
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    FocusUpdate read_front(bool after_change) {
        xcb_window_t window = XCB_WINDOW_NONE;
        xcb_generic_error_t* error = nullptr;
        const bool named = xcb_ewmh_get_active_window_reply(
                               ewmh_.get(), xcb_ewmh_get_active_window(ewmh_.get(), screen_), &window, &error) == 1;
        std::free(error);
        if (auto lost = check_connection()) return *lost;
        // Not set (yet): a window manager that has focused nothing since it started, or none that
        // names the active window. None: the focus is on no X11 window. Either way no window is
        // known to be in front; a later setting arrives as a change.
        if (!named || window == XCB_WINDOW_NONE) {
            const bool hidden = after_change && still_shown(front_window_);
            watch(XCB_WINDOW_NONE);
            return {.kind = FocusUpdate::Kind::Moved, .front = std::nullopt, .why = {}, .hidden_window = hidden};
        }
        watch(window);
        return {.kind = FocusUpdate::Kind::Moved, .front = read_app(window), .why = {}, .hidden_window = false};
    }

    FocusUpdate read_renamed() {
        FrontApp app = read_app(front_window_);
        if (auto lost = check_connection()) return *lost;
        return {.kind = FocusUpdate::Kind::Moved, .front = std::move(app), .why = {}, .hidden_window = false};
    }

    // A window that vanished or has no WM_CLASS and no known program is in front under no name: it
    // matches no profile.
    FrontApp read_app(xcb_window_t window) {
        FrontApp app;
        xcb_icccm_get_wm_class_reply_t wm_class{};
        xcb_generic_error_t* error = nullptr;
        if (xcb_icccm_get_wm_class_reply(connection_, xcb_icccm_get_wm_class(connection_, window), &wm_class, &error) ==
            1) {
            app.instance = window_text(wm_class.instance_name);
            app.class_name = window_text(wm_class.class_name);
            xcb_icccm_get_wm_class_reply_wipe(&wm_class);
        }
        std::free(error);
        if (app.instance.empty() && app.class_name.empty()) app.program = program_of(pid_of(window));
        return app;
    }

    // The process that made the window: its own word (_NET_WM_PID), else the X server's record of
    // the client that made it.
    std::uint32_t pid_of(xcb_window_t window) {
        std::uint32_t pid = 0;
        xcb_generic_error_t* error = nullptr;
        const bool said =
            xcb_ewmh_get_wm_pid_reply(ewmh_.get(), xcb_ewmh_get_wm_pid(ewmh_.get(), window), &pid, &error) == 1;
        std::free(error);
        if (said && pid != 0) return pid;
        if (!has_client_ids_) return 0;
        const xcb_res_client_id_spec_t spec{.client = window, .mask = XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        Reply<xcb_res_query_client_ids_reply_t> ids{
            xcb_res_query_client_ids_reply(connection_, xcb_res_query_client_ids(connection_, 1, &spec), nullptr)};
        if (!ids) return 0;
        for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem > 0; xcb_res_client_id_value_next(&it))
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 && it.data->length >= 4)
                return *xcb_res_client_id_value_value(it.data);
        return 0;
    }

    xcb_connection_t* connection_;
    std::unique_ptr<xcb_ewmh_connection_t> ewmh_;
    int screen_;
    std::string display_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_window_t front_window_ = XCB_WINDOW_NONE;
    bool has_client_ids_ = false;
    std::vector<xcb_keycode_t> switching_keys_;
};

}  // namespace

std::expected<std::unique_ptr<FocusSource>, std::string> open_x11_focus_source(const char* display) {
    const char* name = display != nullptr ? display : std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return std::unexpected(std::string("no X display (DISPLAY is not set)"));
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(name, &screen_number);
    if (int code = xcb_connection_has_error(connection); code != 0) {
        xcb_disconnect(connection);
        return std::unexpected(fmt::format("cannot connect to the X display {}: {}", name, connection_error(code)));
    }
    auto ewmh = std::make_unique<xcb_ewmh_connection_t>();
    if (xcb_ewmh_init_atoms_replies(ewmh.get(), xcb_ewmh_init_atoms(connection, ewmh.get()), nullptr) == 0) {
        xcb_disconnect(connection);
        return std::unexpected(fmt::format("the X display {} did not answer", name));
    }
    if (screen_number < 0 || screen_number >= ewmh->nb_screens) {
        xcb_ewmh_connection_wipe(ewmh.get());
        xcb_disconnect(connection);
        return std::unexpected(fmt::format("the X display {} has no screen {}", name, screen_number));
    }
    // Property changes on the root window only: the window manager's updates of the active window
    // (and of its other root properties, which are skipped).
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, ewmh->screens[screen_number]->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    return std::make_unique<X11FocusSource>(connection, std::move(ewmh), screen_number, name);
}

}  // namespace orvik::agent::focus
