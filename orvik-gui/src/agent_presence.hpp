#pragma once
// Whether the agent that puts remembered settings back is running: it owns a well-known name on
// the session bus. Asked without waiting: ask() sends the question, poll() reads the answer.

#include <optional>

#include <systemd/sd-bus.h>

namespace orvik::gui {

struct SdBusLibrary;

inline constexpr const char* AGENT_BUS_NAME = "org.orvik.Agent";

class AgentPresence {
public:
    AgentPresence() = default;
    ~AgentPresence();
    AgentPresence(const AgentPresence&) = delete;
    AgentPresence& operator=(const AgentPresence&) = delete;

    // Sends the question (connecting to the session bus the first time); a question still open
    // is left to finish. Without a session bus there is no answer: cannot_tell() says so at once.
    void ask();
    bool asking() const { return slot_ != nullptr; }
    // Processes the bus without waiting.
    void poll();
    // The last answer; none before the first and none while no bus can be asked.
    std::optional<bool> running() const { return running_; }
    // No session bus to ask (or it broke): an agent may run all the same.
    bool cannot_tell() const { return cannot_tell_; }

private:
    static int on_reply(sd_bus_message* reply, void* self, sd_bus_error* error);

    const SdBusLibrary* sd_ = nullptr;  // loaded at the first question
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    void lost_bus();

    std::optional<bool> running_;
    bool cannot_tell_ = false;
};

}  // namespace orvik::gui
