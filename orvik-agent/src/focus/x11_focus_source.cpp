#include "focus/x11_focus_source.hpp"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <xcb/xcb.h>

namespace orvik::agent::focus {

namespace {

constexpr std::string_view ACTIVE_WINDOW = "_NET_ACTIVE_WINDOW";
// WM_CLASS is two short names; anything longer is cut, which only costs a match.
constexpr std::uint32_t WM_CLASS_LONGEST_WORDS = 128;

template <class T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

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

class X11FocusSource final : public FocusSource {
public:
    X11FocusSource(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t active)
        : connection_(connection), root_(root), active_(active) {}
    ~X11FocusSource() override { xcb_disconnect(connection_); }

    int fd() const override { return xcb_get_file_descriptor(connection_); }

    FocusUpdate current() override {
        if (auto lost = check_connection()) return *lost;
        return read_front();
    }

    FocusUpdate read() override {
        bool moved = false;
        // Everything the server sent: later changes replace earlier ones, so the last one wins.
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (change->window == root_ && change->atom == active_) moved = true;
        }
        if (auto lost = check_connection()) return *lost;
        if (!moved) return {};
        FocusUpdate update = read_front();
        // The reads may have brought more events in with their replies; those are about this same
        // property and are read now, so that the descriptor is not left quiet with events queued.
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_queued_event(connection_)}) {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && change->window == root_ &&
                change->atom == active_)
                update = read_front();
        }
        return update;
    }

private:
    std::optional<FocusUpdate> check_connection() {
        if (int code = xcb_connection_has_error(connection_); code != 0)
            return FocusUpdate{.kind = FocusUpdate::Kind::Lost, .front = {},
                               .why = fmt::format("the X display closed ({})", connection_error(code))};
        return std::nullopt;
    }

    FocusUpdate read_front() {
        const auto cookie = xcb_get_property(connection_, 0, root_, active_, XCB_ATOM_WINDOW, 0, 1);
        Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(connection_, cookie, nullptr)};
        if (!reply) {
            if (auto lost = check_connection()) return *lost;
            return {.kind = FocusUpdate::Kind::Unknown, .front = {}, .why = "the active window cannot be read"};
        }
        // Not set (yet): a window manager that has focused nothing since it started, or none that
        // names the active window. Either way no window is known to be in front; a later setting
        // arrives as a change.
        if (reply->type == XCB_ATOM_NONE || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
            return {.kind = FocusUpdate::Kind::Moved, .front = std::nullopt, .why = {}};
        xcb_window_t window = 0;
        std::memcpy(&window, xcb_get_property_value(reply.get()), sizeof window);
        // None: the focus is on no X11 window (a Wayland-native window under XWayland, or nothing).
        if (window == XCB_WINDOW_NONE) return {.kind = FocusUpdate::Kind::Moved, .front = std::nullopt, .why = {}};
        return {.kind = FocusUpdate::Kind::Moved, .front = read_class(window), .why = {}};
    }

    // A window that vanished or has no WM_CLASS is in front under no name: it matches no profile.
    FrontApp read_class(xcb_window_t window) {
        const auto cookie =
            xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, WM_CLASS_LONGEST_WORDS);
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(connection_, cookie, &error)};
        std::free(error);
        if (!reply || reply->format != 8) return {};
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
        const std::string_view value(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
        // "instance\0class\0"
        const std::size_t end_of_instance = value.find('\0');
        FrontApp app;
        app.instance = std::string(value.substr(0, end_of_instance));
        if (end_of_instance != std::string_view::npos) {
            const std::string_view rest = value.substr(end_of_instance + 1);
            app.class_name = std::string(rest.substr(0, rest.find('\0')));
        }
        return app;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_atom_t active_;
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
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return std::unexpected(fmt::format("the X display {} has no screen {}", name, screen_number));
    }
    const xcb_window_t root = screens.data->root;

    const auto atom_cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(ACTIVE_WINDOW.size()), ACTIVE_WINDOW.data());
    Reply<xcb_intern_atom_reply_t> atom{xcb_intern_atom_reply(connection, atom_cookie, nullptr)};
    if (!atom) {
        xcb_disconnect(connection);
        return std::unexpected(fmt::format("the X display {} did not answer", name));
    }
    // Property changes on the root window only: the window manager's updates of the active window
    // (and of its other root properties, which are skipped).
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    return std::make_unique<X11FocusSource>(connection, root, atom->atom);
}

}  // namespace orvik::agent::focus
