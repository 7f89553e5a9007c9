/*
 * Asks the session bus, without blocking, whether AGENT_BUS_NAME has an owner. ask() loads
 * libsystemd and opens the user bus on first use, then sends NameHasOwner asynchronously; slot_
 * marks a question in flight. poll() dispatches until on_reply has cleared slot_, and on_reply
 * stores the answer in running_. Any failure to load, connect, send or process goes to lost_bus(),
 * and a broken connection is closed so that the next ask() connects anew.
 */
#include "agent_presence.hpp"

#include "sd_bus_library.hpp"

namespace orvik::gui {

AgentPresence::~AgentPresence() {
    if (sd_ == nullptr) return;
    slot_ = sd_->sd_bus_slot_unref(slot_);
    if (bus_ != nullptr) sd_->sd_bus_flush_close_unref(bus_);
}

void AgentPresence::ask() {
    if (slot_ != nullptr) return;
    if (sd_ == nullptr) sd_ = sd_bus_library();
    if (sd_ == nullptr) {
        lost_bus();
        return;
    }
    const SdBusLibrary& sd = *sd_;
    if (bus_ == nullptr && sd.sd_bus_open_user(&bus_) < 0) {
        // A failed open may leave the pointer set; clearing it makes the next ask() try again.
        bus_ = nullptr;
        lost_bus();
        return;
    }
    const int r = sd.sd_bus_call_method_async(bus_, &slot_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "NameHasOwner", &AgentPresence::on_reply, this,
                                           "s", AGENT_BUS_NAME);
    if (r < 0) {
        // A connection that broke: connect anew next time.
        slot_ = nullptr;
        bus_ = sd.sd_bus_flush_close_unref(bus_);
        lost_bus();
        return;
    }
}

void AgentPresence::lost_bus() {
    running_.reset();
    cannot_tell_ = true;
}

void AgentPresence::poll() {
    if (bus_ == nullptr || slot_ == nullptr) return;
    const SdBusLibrary& sd = *sd_;
    int r = 0;
    // Stops as soon as on_reply cleared slot_, leaving later messages for the next poll().
    while ((r = sd.sd_bus_process(bus_, nullptr)) > 0 && slot_ != nullptr) {
    }
    if (r < 0 && slot_ != nullptr) {
        slot_ = sd.sd_bus_slot_unref(slot_);
        bus_ = sd.sd_bus_flush_close_unref(bus_);
        lost_bus();
    }
}

int AgentPresence::on_reply(sd_bus_message* reply, void* self, sd_bus_error*) {
    auto& presence = *static_cast<AgentPresence*>(self);
    const SdBusLibrary& sd = *presence.sd_;
    presence.slot_ = sd.sd_bus_slot_unref(presence.slot_);
    int owned = 0;
    presence.cannot_tell_ = false;
    // An error reply or an unreadable body counts as not running, not as cannot-tell.
    presence.running_ = sd.sd_bus_message_get_error(reply) == nullptr && sd.sd_bus_message_read(reply, "b", &owned) > 0 &&
                        owned != 0;
    return 0;
}

}  // namespace orvik::gui
