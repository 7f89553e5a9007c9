/*
 * Serves and reads the agent's focus state on the session bus. serve_focus_state registers
 * FOCUS_VTABLE with the FocusFollower as userdata. State answers with the front application, the
 * reason it is unknown, and a (model, profile) pair for each linked mouse; Recent lists recent
 * application names. On the calling side, recent_applications and focus_status_lines call those
 * methods and turn the answers into text lines. An agent that serves no such object gives a fixed
 * line instead of an error.
 */
#include "focus/focus_state.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/agent.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::agent::focus {

namespace {

int on_state(sd_bus_message* call, void* userdata, sd_bus_error*) {
    const auto& follower = *static_cast<const FocusFollower*>(userdata);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    const MessagePtr owned(reply);
    // The client reads a non-empty second string as "unknown", so the front text is sent empty in
    // that case.
    const std::string front = follower.unknown() ? std::string() : follower.front_text();
    const std::string unknown = follower.unknown().value_or("");
    // Each step runs only if the previous ones succeeded; the first negative r is returned, and
    // sd-bus turns it into an error reply.
    if (r >= 0) r = sd_bus_message_append(reply, "ss", front.c_str(), unknown.c_str());
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ss)");
    for (const auto& [model, profile] : follower.profiles())
        if (r >= 0) r = sd_bus_message_append(reply, "(ss)", hid::to_string(model).c_str(), profile.c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    // A null bus sends the reply on the bus the call came from.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    return r;
}

int on_recent(sd_bus_message* call, void* userdata, sd_bus_error*) {
    const auto& follower = *static_cast<const FocusFollower*>(userdata);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    const MessagePtr owned(reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "s");
    for (const std::string& name : follower.recent())
        if (r >= 0) r = sd_bus_message_append(reply, "s", name.c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    return r;
}

const sd_bus_vtable FOCUS_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("State", "", "ssa(ss)", on_state, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Recent", "", "as", on_recent, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Text that does not parse as VID:PID is shown as it came.
std::string model_name(const std::string& vid_pid) {
    const auto id = hid::parse_vid_pid(vid_pid);
    return id ? hid::model_label(*id) : vid_pid;
}

}  // namespace

std::vector<std::string> recent_applications(sd_bus* bus) {
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus, AGENT_BUS_NAME, FOCUS_OBJECT, FOCUS_INTERFACE, "Recent", nullptr, &reply, "");
    const MessagePtr owned(reply);
    std::vector<std::string> names;
    char** read = nullptr;
    // An agent from before it kept them: none.
    if (r < 0 || sd_bus_message_read_strv(reply, &read) < 0) return names;
    // sd_bus_message_read_strv allocates each string and the array itself with malloc, so both are
    // freed here.
    for (char** name = read; name != nullptr && *name != nullptr; ++name) {
        names.emplace_back(*name);
        std::free(*name);
    }
    std::free(read);
    return names;
}

std::expected<SlotPtr, std::string> serve_focus_state(sd_bus* bus, const FocusFollower& follower) {
    sd_bus_slot* slot = nullptr;
    // The vtable takes a plain void*, and the handlers only read through it as const. The follower
    // must outlive the returned slot, whose release unregisters the object.
    if (int r = sd_bus_add_object_vtable(bus, &slot, FOCUS_OBJECT, FOCUS_INTERFACE, FOCUS_VTABLE,
                                         const_cast<FocusFollower*>(&follower));
        r < 0)
        return std::unexpected(fmt::format("cannot serve the focus state: {}", std::strerror(-r)));
    return SlotPtr(slot);
}

std::vector<std::string> focus_status_lines(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, AGENT_BUS_NAME, FOCUS_OBJECT, FOCUS_INTERFACE, "State", &error, &reply, "");
    const MessagePtr owned(reply);
    // The message is copied now because the error is freed a few lines below.
    std::string failure = r < 0 ? (error.message != nullptr ? error.message : std::strerror(-r)) : "";
    // An agent that does not follow the focus (no display, or one from before it could) serves no
    // such object; the bus answers for it.
    const bool not_served = r < 0 && sd_bus_error_has_names(&error, SD_BUS_ERROR_UNKNOWN_OBJECT,
                                                            SD_BUS_ERROR_UNKNOWN_INTERFACE, SD_BUS_ERROR_UNKNOWN_METHOD);
    sd_bus_error_free(&error);
    const char* front = nullptr;
    const char* unknown = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "ss", &front, &unknown);
    std::vector<std::string> profiles;
    if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "(ss)");
    // Reading returns 0 at the end of the array, which ends the loop; a negative result, including
    // a failure before it, falls to the error branches.
    while (r > 0) {
        const char* model = nullptr;
        const char* profile = nullptr;
        r = sd_bus_message_read(reply, "(ss)", &model, &profile);
        if (r > 0) profiles.push_back(fmt::format("{} on {}", profile, model_name(model)));
    }
    if (r < 0 && not_served) return {"application in front: not followed by this agent"};
    if (r < 0) {
        if (failure.empty()) failure = std::strerror(-r);
        return {fmt::format("application in front: unknown (the agent does not say: {})", failure)};
    }
    std::vector<std::string> lines;
    // A non-empty reason means the agent does not know the front application, whatever the first
    // string holds.
    if (*unknown != '\0')
        lines.push_back(fmt::format("application in front: unknown ({})", unknown));
    else
        lines.push_back(fmt::format("application in front: {}", front));
    // With no linked profile, the agent keeps to the remembered settings.
    if (profiles.empty()) lines.emplace_back("profile for it: none (the remembered settings)");
    for (const std::string& profile : profiles) lines.push_back("profile for it: " + profile);
    if (const std::vector<std::string> recent = recent_applications(bus); !recent.empty())
        lines.push_back(fmt::format("recently in front (names to link with orvik profile apps): {}",
                                    fmt::join(recent, ", ")));
    return lines;
}

}  // namespace orvik::agent::focus
