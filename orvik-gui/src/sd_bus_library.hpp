#pragma once
// libsystemd's sd-bus, loaded when the window first needs the session bus instead of by the
// dynamic linker at start: the window's start-up then pays nothing for D-Bus. The calls go through
// this table; the types and the vtable macros come from the header as usual.

#include <systemd/sd-bus.h>

namespace orvik::gui {

#define ORVIK_SD_BUS_FUNCTIONS(X)   \
    X(sd_bus_open_user)             \
    X(sd_bus_new)                   \
    X(sd_bus_set_address)           \
    X(sd_bus_set_bus_client)        \
    X(sd_bus_start)                 \
    X(sd_bus_unref)                 \
    X(sd_bus_flush_close_unref)     \
    X(sd_bus_set_method_call_timeout) \
    X(sd_bus_add_object_vtable)     \
    X(sd_bus_request_name)          \
    X(sd_bus_process)               \
    X(sd_bus_get_fd)                \
    X(sd_bus_get_events)            \
    X(sd_bus_get_timeout)           \
    X(sd_bus_reply_method_return)   \
    X(sd_bus_get_unique_name)       \
    X(sd_bus_add_match_async)       \
    X(sd_bus_call_async)            \
    X(sd_bus_call_method_async)     \
    X(sd_bus_slot_unref)            \
    X(sd_bus_message_new_method_call) \
    X(sd_bus_message_unref)         \
    X(sd_bus_message_append)        \
    X(sd_bus_message_open_container) \
    X(sd_bus_message_close_container) \
    X(sd_bus_message_enter_container) \
    X(sd_bus_message_exit_container) \
    X(sd_bus_message_read)          \
    X(sd_bus_message_skip)          \
    X(sd_bus_message_get_error)     \
    X(sd_bus_message_get_path)      \
    X(sd_bus_message_get_sender)    \
    X(sd_bus_message_append_array)

struct SdBusLibrary {
#define ORVIK_SD_BUS_POINTER(name) decltype(&::name) name = nullptr;
    ORVIK_SD_BUS_FUNCTIONS(ORVIK_SD_BUS_POINTER)
#undef ORVIK_SD_BUS_POINTER
    // What SD_BUS_VTABLE_START refers to; a vtable made here starts with vtable_start() instead.
    const unsigned* object_vtable_format = nullptr;

    // SD_BUS_VTABLE_START(0) without a link-time reference to the library.
    sd_bus_vtable vtable_start() const {
        sd_bus_vtable start{};
        start.type = _SD_BUS_VTABLE_START;
        start.flags = 0;
        start.x.start.element_size = sizeof(sd_bus_vtable);
        start.x.start.features = _SD_BUS_VTABLE_PARAM_NAMES;
        start.x.start.vtable_format_reference = object_vtable_format;
        return start;
    }
};

// Loaded at the first call, from any thread; null when libsystemd is missing or lacks a function.
const SdBusLibrary* sd_bus_library();

}  // namespace orvik::gui
