/*
 * Serves the file chooser interface at the portal's desktop object on a private bus, and owns the
 * portal's well-known name so that clients under test reach it. Each OpenFile or SaveFile call
 * runs handle, which parses the title and options into a Call and records it. It then replies with
 * a request object path and, unless the configured Answer is silent, emits a Response signal on
 * that path with the response code and any uris. answer_ and calls_ are shared between the test's
 * calls and handle, so both sides lock mutex_. A call copies the Answer in force when it arrives,
 * so answer_with changes only later calls.
 */
#pragma once
// A small file chooser portal of our own on a private bus: it owns org.freedesktop.portal.Desktop,
// records each OpenFile and SaveFile call, and answers on the request object with what the test
// set up: a file, a cancel, or nothing at all.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include "private_bus.hpp"

namespace orvik::gui::testkit {

class FakePortal {
public:
    // One recorded call: the method name, the title, the string options passed, current_folder as
    // raw bytes, and the path and sender the answer is addressed by.
    struct Call {
        std::string method;
        std::string title;
        std::string token;
        std::string current_name;
        std::string accept_label;
        std::string current_folder;
        std::string handle;  // the request object the answer came on
        std::string sender;  // the caller's unique name
    };
    // What the next calls receive; answer_with replaces it, and each call copies the one in force
    // when it arrives.
    struct Answer {
        std::uint32_t response = 0;                // 0 chosen, 1 cancelled
        std::vector<std::string> uris;             // the results' "uris"
        bool silent = false;                       // the dialog stays up: no Response
        std::optional<std::string> handle_suffix;  // answer on another request object, as old portals do
        std::chrono::milliseconds delay{0};        // how long the dialog is up before the answer
    };

    explicit FakePortal(const std::string& address) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        // Readiness needs all three steps: starting as a bus client, exporting the vtable at the
        // desktop path, and owning the portal name; if any step fails, ready_ stays false and no
        // server is started.
        ready_ = sd_bus_start(bus_) >= 0 &&
                 sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop",
                                          "org.freedesktop.portal.FileChooser", VTABLE, this) >= 0 &&
                 sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) >= 0;
        if (ready_) server_.emplace(bus_);
    }
    // The server is stopped before the bus is flushed and closed, so nothing is still serving
    // while the bus is released.
    ~FakePortal() {
        server_.reset();
        sd_bus_flush_close_unref(bus_);
    }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool ready() const { return ready_; }
    void answer_with(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Reads the parent window and title strings, then walks the a{sv} options. String options go
    // into the Call, current_folder is read as a byte array, and any other option is skipped so
    // that the walk stays aligned with the message.
    static int handle(sd_bus_message* m, void* self, sd_bus_error*) {
        auto& portal = *static_cast<FakePortal*>(self);
        Call call;
        call.method = sd_bus_message_get_member(m);
        const char* parent = nullptr;
        const char* title = nullptr;
        sd_bus_message_read(m, "ss", &parent, &title);
        call.title = title;
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            const std::string_view name(key);
            const char* value = nullptr;
            if (name == "handle_token" || name == "current_name" || name == "accept_label") {
                sd_bus_message_read(m, "v", "s", &value);
                (name == "handle_token" ? call.token : name == "current_name" ? call.current_name : call.accept_label) =
                    value;
            } else if (name == "current_folder") {
                const void* bytes = nullptr;
                std::size_t size = 0;
                sd_bus_message_enter_container(m, 'v', "ay");
                sd_bus_message_read_array(m, 'y', &bytes, &size);
                sd_bus_message_exit_container(m);
                // The whole byte count is kept, so a trailing NUL sent by the client stays in
                // current_folder.
                call.current_folder.assign(static_cast<const char*>(bytes), size);
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);

        // The answer is copied under the lock and then used unlocked, so the delay sleep below
        // never holds mutex_.
        Answer answer;
        {
            std::lock_guard lock(portal.mutex_);
            answer = portal.answer_;
        }
        call.sender = sd_bus_message_get_sender(m);
        // The request path uses the sender's unique name without its leading colon and with dots
        // turned to underscores, e.g. ":1.42" becomes "1_42". The handle_token follows, or
        // handle_suffix when one is set.
        std::string sender = call.sender.substr(1);
        for (char& c : sender)
            if (c == '.') c = '_';
        call.handle = fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender,
                                  answer.handle_suffix.value_or(call.token));
        {
            std::lock_guard lock(portal.mutex_);
            portal.calls_.push_back(call);
        }
        // The reply carries the request path before any Response is sent, so the client learns the
        // path first.
        int r = sd_bus_reply_method_return(m, "o", call.handle.c_str());
        // A silent answer stops after the reply, leaving the client waiting as if the dialog were
        // still open.
        if (r < 0 || answer.silent) return r;
        // Flushing before the sleep sends the reply at once, so the client sees the request
        // pending for the whole delay.
        if (answer.delay.count() > 0) {
            sd_bus_flush(portal.bus_);
            std::this_thread::sleep_for(answer.delay);
        }

        sd_bus_message* signal = nullptr;
        r = sd_bus_message_new_signal(portal.bus_, &signal, call.handle.c_str(), "org.freedesktop.portal.Request",
                                      "Response");
        if (r < 0) return r;
        sd_bus_message_append(signal, "u", answer.response);
        // The results dictionary is sent even when empty; when there are uris it holds a single
        // "uris" entry of type as.
        sd_bus_message_open_container(signal, 'a', "{sv}");
        if (!answer.uris.empty()) {
            sd_bus_message_open_container(signal, 'e', "sv");
            sd_bus_message_append(signal, "s", "uris");
            sd_bus_message_open_container(signal, 'v', "as");
            sd_bus_message_open_container(signal, 'a', "s");
            for (const std::string& uri : answer.uris) sd_bus_message_append(signal, "s", uri.c_str());
            sd_bus_message_close_container(signal);
            sd_bus_message_close_container(signal);
            sd_bus_message_close_container(signal);
        }
        sd_bus_message_close_container(signal);
        r = sd_bus_send(portal.bus_, signal, nullptr);
        sd_bus_message_unref(signal);
        return r;
    }

    // Both methods share handle, which tells them apart by the message's member name.
    static inline const sd_bus_vtable VTABLE[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", handle, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SaveFile", "ssa{sv}", "o", handle, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    // Started only once the bus is ready, and reset before the bus is released.
    std::optional<orvik::test::ServeInThread> server_;
    std::mutex mutex_;
    Answer answer_;
    std::vector<Call> calls_;
};

}  // namespace orvik::gui::testkit
