/*
 * Serves org.freedesktop.Application.Activate on a thread of its own, so that another process can
 * raise the window. The constructor makes an eventfd as the stop signal and starts run(). run()
 * loads libsystemd, connects, exports Activate and claims WINDOW_BUS_NAME, then polls the stop
 * descriptor and the bus descriptor together. Each Activate sets requested_ and calls wake_ on
 * this thread, and the frame thread reads requested_ through take_request(). The destructor
 * signals the eventfd and joins, and any failure before the loop only logs and lets the thread
 * end.
 */
#include "activation_service.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "orvik/hid/log.hpp"
#include "sd_bus_library.hpp"

namespace orvik::gui {

namespace {

constexpr std::string_view LOG_TARGET = "orvik_gui::activation";
// The bus answers at once; a stuck one must not hold up closing the window for long.
constexpr std::uint64_t CALL_TIMEOUT_USEC = 2'000'000;

void note(log::Level level, const std::string& text) { log::write(LOG_TARGET, level, text); }

// With no address this opens the user's session bus. Otherwise it builds a bus, sets the address,
// marks it a bus client and starts it, stopping at the first negative return. *bus may be set even
// on failure, which run() unrefs.
int open_bus(const SdBusLibrary& sd, const std::optional<std::string>& address, sd_bus** bus) {
    if (!address) return sd.sd_bus_open_user(bus);
    int r = sd.sd_bus_new(bus);
    if (r < 0) return r;
    if ((r = sd.sd_bus_set_address(*bus, address->c_str())) >= 0 && (r = sd.sd_bus_set_bus_client(*bus, 1)) >= 0)
        r = sd.sd_bus_start(*bus);
    return r;
}

struct Handler {
    const SdBusLibrary& sd;
    std::function<void()> on_request;
};

// Calls the window's callback before replying with an empty method return; the a{sv} argument is
// never read.
int on_activate(sd_bus_message* call, void* userdata, sd_bus_error*) {
    const auto& handler = *static_cast<const Handler*>(userdata);
    handler.on_request();
    return handler.sd.sd_bus_reply_method_return(call, nullptr);
}


// Milliseconds until the connection's next deadline, for poll (-1: none).
int poll_timeout(const SdBusLibrary& sd, sd_bus* bus) {
    std::uint64_t until = 0;
    // The deadline is an absolute CLOCK_MONOTONIC time in microseconds, and UINT64_MAX means none.
    // Both that and a failure mean waiting without limit.
    if (sd.sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t now_usec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    // Rounded up so that poll does not wake just before the deadline: 1500 us left gives 2 ms, and
    // a deadline already past gives 0.
    return until <= now_usec ? 0 : static_cast<int>((until - now_usec + 999) / 1000);
}

}  // namespace

ActivationService::ActivationService(std::function<void()> wake, std::optional<std::string> bus_address)
    : wake_(std::move(wake)), bus_address_(std::move(bus_address)), stop_fd_(eventfd(0, EFD_CLOEXEC)) {
    // Raising from outside is a convenience: without it the window runs on as it is.
    if (stop_fd_ < 0) {
        // No thread is started here; the destructor's matching check then skips the join.
        note(log::Level::Debug, std::string("no raising from the tray: eventfd: ") + std::strerror(errno));
        return;
    }
    thread_ = std::thread([this] { run(); });
}

ActivationService::~ActivationService() {
    if (stop_fd_ < 0) return;
    const std::uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    thread_.join();
    close(stop_fd_);
}

void ActivationService::run() {
    const SdBusLibrary* library = sd_bus_library();
    if (library == nullptr) {
        note(log::Level::Debug, "no raising from the tray: libsystemd is not available");
        return;
    }
    const SdBusLibrary& sd = *library;
    sd_bus* bus = nullptr;
    if (int r = open_bus(sd, bus_address_, &bus); r < 0) {
        note(log::Level::Debug, std::string("no session bus, so no raising from the tray: ") + std::strerror(-r));
        if (bus != nullptr) sd.sd_bus_unref(bus);
        return;
    }
    // Lives on this thread's stack through the whole loop, so the userdata pointer handed over
    // with the vtable stays valid until the bus is closed.
    const Handler handler{sd, [this] {
                              requested_.store(true);
                              if (wake_) wake_();
                          }};
    const sd_bus_vtable vtable[] = {
        sd.vtable_start(),
        SD_BUS_METHOD("Activate", "a{sv}", "", on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd.sd_bus_set_method_call_timeout(bus, CALL_TIMEOUT_USEC);
    int r = sd.sd_bus_add_object_vtable(bus, nullptr, WINDOW_OBJECT_PATH, "org.freedesktop.Application", vtable,
                                        const_cast<Handler*>(&handler));
    // With flags 0 a name already owned is refused rather than queued, so only the first window
    // answers.
    if (r >= 0) r = sd.sd_bus_request_name(bus, WINDOW_BUS_NAME, 0);
    if (r < 0) {
        note(log::Level::Info, std::string("not answering for ") + WINDOW_BUS_NAME + ": " + std::strerror(-r));
        sd.sd_bus_flush_close_unref(bus);
        return;
    }

    pollfd watched[2] = {{stop_fd_, POLLIN, 0}, {sd.sd_bus_get_fd(bus), 0, 0}};
    for (;;) {
        // Dispatches everything pending, Activate calls included, before sleeping; a positive
        // return means more may be waiting.
        while ((r = sd.sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) {
            note(log::Level::Debug, std::string("session bus closed: ") + std::strerror(-r));
            break;
        }
        watched[1].events = static_cast<short>(sd.sd_bus_get_events(bus));
        // EINTR just goes round again; any other poll error ends the loop.
        if (poll(watched, 2, poll_timeout(sd, bus)) < 0 && errno != EINTR) break;
        // Any event on the stop descriptor ends the loop; its counter is never read.
        if (watched[0].revents != 0) break;
    }
    sd.sd_bus_flush_close_unref(bus);
}

}  // namespace orvik::gui
