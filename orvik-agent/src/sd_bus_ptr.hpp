/*
 * Deleters that let std::unique_ptr own sd-bus and sd-event handles, so that each bus, message,
 * slot, event loop or source is released on every return path.
 */
#pragma once
// Owning pointers for sd-bus and sd-event objects.

#include <memory>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace orvik::agent {

struct BusUnref {
    // The bus is flushed before it is closed, so that messages still queued to go out are sent
    // before the last reference goes.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
struct EventUnref {
    void operator()(sd_event* event) const { sd_event_unref(event); }
};
struct EventSourceUnref {
    void operator()(sd_event_source* source) const { sd_event_source_disable_unref(source); }
};

using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;
using EventPtr = std::unique_ptr<sd_event, EventUnref>;
using EventSourcePtr = std::unique_ptr<sd_event_source, EventSourceUnref>;

// A counted reference to a bus someone else opened.
inline BusPtr share_bus(sd_bus* bus) { return BusPtr(sd_bus_ref(bus)); }

}  // namespace orvik::agent
