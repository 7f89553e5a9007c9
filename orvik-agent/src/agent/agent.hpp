#pragma once
// The agent: one event loop (sd-event) that sleeps until something happens and then puts
// remembered settings back or reads batteries.
//
//   SIGINT, SIGTERM                      end the loop
//   hotplug announcements                a mouse that appears is restored (one retry if its node
//                                        does not open yet) and its battery read at once; after
//                                        an error flag the source rests for a moment
//   system bus: logind PrepareForSleep   false (resumed), broadcast by the owner of logind's name:
//                                        every present mouse is restored again
//   session bus                          owns org.orvik.Agent; notifications; whatever else serves
//                                        the session (a tray) adds itself to session_bus(); losing
//                                        it ends the agent with status 1
//   other programs' change announcements a changed model's batteries are read at once, and whoever
//                                        listens (the tray, the focus follower) hears of it
//   battery timer                        only while a mouse with a battery is present
//   lock timer                           only while another program holds a mouse's node lock
//
// It never keeps a mouse open between actions, and never waits on another program's node lock:
// the lock is tried, and tried again on the lock timer.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <functional>
#include <iosfwd>
#include <memory>
#include <set>

#include <signal.h>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "orvik/battery/notify.hpp"
#include "orvik/battery/tracker.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/changes.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/hotplug.hpp"
#include "sd_bus_ptr.hpp"

namespace orvik::agent {

using namespace std::chrono_literals;

inline constexpr const char* AGENT_BUS_NAME = "org.orvik.Agent";
// Batteries drain slowly; a reading costs the mouse three exchanges.
inline constexpr std::chrono::milliseconds BATTERY_INTERVAL = 5min;
// Announcements of changes that come together are taken together: a flood costs one reading.
inline constexpr std::chrono::milliseconds CHANGE_SETTLE = 20ms;
// An announced node whose access rules land a moment later opens on the retry.
inline constexpr std::chrono::milliseconds OPEN_RETRY_DELAY = 250ms;
// A retry whose device list could not be read is tried again this many times.
inline constexpr int OPEN_RETRY_LIMIT = 5;
// While another program holds a mouse's node lock, the lock is tried again this often, for at most
// this long: a program stopped in mid-exchange must not keep the mouse unrestored unsaid.
inline constexpr std::chrono::milliseconds LOCK_RETRY_INTERVAL = 100ms;
inline constexpr std::chrono::milliseconds LOCK_WAIT_LIMIT = 30s;
// The agent's single-instance lock, in $XDG_RUNTIME_DIR.
inline constexpr const char* INSTANCE_LOCK_NAME = "orvik-agent.lock";

// A mouse the agent sees now: its model and its control node.
using PresentMouse = hid::ControlNode;

// Puts back the remembered settings of one opened mouse and logs what happened: one line for the
// restore or for its failure, none when nothing is remembered for the model.
using Restorer = std::function<void(const hid::Device& device, std::ostream& log)>;

struct AgentSetup {
    std::unique_ptr<hid::HidContext> context;
    std::unique_ptr<hid::HotplugSource> hotplug;  // null: no announcements (the simulated bus)
    std::unique_ptr<hid::ChangeListener> changes;  // null: other programs' changes are not heard
    Restorer restore;
    // Whether the model has remembered settings (for the icon's menu); absent: never.
    std::function<bool(const hid::DeviceModel&)> has_remembered;
    std::ostream* log = nullptr;  // standard error: the journal under systemd
    // Where the single-instance lock is kept ($XDG_RUNTIME_DIR); absent: the bus name alone.
    std::optional<std::filesystem::path> runtime_dir;
    std::chrono::milliseconds battery_interval = BATTERY_INTERVAL;
    std::chrono::milliseconds retry_delay = OPEN_RETRY_DELAY;
    std::chrono::milliseconds lock_retry_interval = LOCK_RETRY_INTERVAL;
    std::chrono::milliseconds lock_wait_limit = LOCK_WAIT_LIMIT;
};

class Agent {
public:
    // Takes the single-instance lock, opens the loop and the buses (the system bus from
    // DBUS_SYSTEM_BUS_ADDRESS or the system's, the session bus from DBUS_SESSION_BUS_ADDRESS or the
    // user's). A missing bus costs its feature and a log line; an instance lock or a name
    // org.orvik.Agent that another agent holds is an error.
    static std::expected<std::unique_ptr<Agent>, std::string> create(AgentSetup setup);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Restores every present mouse and reads the batteries, then serves events until SIGINT, SIGTERM
    // or quit(). Gives the exit status: 1 when the session bus was lost or the loop failed.
    int run();
    // For tests: the start, then one wake at a time.
    void start();
    // Serves what is ready, waiting up to `timeout` for something; false once the loop has ended.
    bool step(std::chrono::milliseconds timeout);
    int exit_status() const { return exit_status_; }

    // ---- For what runs inside the agent (a tray) --------------------------------------------
    sd_event* event_loop() const { return event_.get(); }
    sd_bus* session_bus() const { return session_bus_.get(); }  // null without a session bus
    sd_bus* system_bus() const { return system_bus_.get(); }    // null without a system bus
    std::vector<PresentMouse> present_mice() const;
    // Restores every present mouse now, as after a resume.
    void restore_all();
    void quit();
    hid::HidContext& hid_context() const { return *setup_.context; }
    // The last battery reading of the mouse at `path`; null when it has none.
    const battery::Reading* battery_reading(const std::string& path) const;
    // Called after each round of battery readings.
    void on_readings(std::function<void()> listener) { readings_ = std::move(listener); }
    // Restores the present mouse at `path` now.
    void restore_mouse(const std::string& path);
    // Called when a mouse of the model was changed: by another program (announced), or by what runs
    // inside the agent through mouse_changed().
    void on_mouse_changed(std::function<void(hid::VidPid)> listener) { change_listeners_.push_back(std::move(listener)); }
    void mouse_changed(hid::VidPid model);
    bool has_remembered(const hid::DeviceModel& model) const {
        return setup_.has_remembered && setup_.has_remembered(model);
    }

    // ---- Counters, for tests and measurements ------------------------------------------------
    std::size_t wakeups() const { return wakeups_; }
    std::size_t changes_taken() const { return changes_taken_; }  // rounds of announced changes handled
    bool battery_timer_armed() const;
    bool lock_timer_armed() const;

private:
    explicit Agent(AgentSetup setup);
    std::expected<void, std::string> take_instance_lock();
    std::expected<void, std::string> open_loop();
    void open_system_bus();
    std::expected<void, std::string> open_session_bus();
    void end_with(int status);

    static int on_signal(sd_event_source*, const struct signalfd_siginfo*, void* self);
    static int on_hotplug(sd_event_source*, int fd, std::uint32_t revents, void* self);
    static int on_hotplug_pause_end(sd_event_source*, std::uint64_t usec, void* self);
    static int on_prepare_for_sleep(sd_bus_message* m, void* self, sd_bus_error*);
    static int on_logind_owner_changed(sd_bus_message* m, void* self, sd_bus_error*);
    static int on_logind_owner_reply(sd_bus_message* m, void* self, sd_bus_error*);
    static int on_session_bus_lost(sd_bus_message* m, void* self, sd_bus_error*);
    static int on_system_bus_lost(sd_bus_message* m, void* self, sd_bus_error*);
    static int on_battery_timer(sd_event_source*, std::uint64_t usec, void* self);
    static int on_retry_timer(sd_event_source*, std::uint64_t usec, void* self);
    static int on_lock_timer(sd_event_source*, std::uint64_t usec, void* self);
    static int on_changes(sd_event_source*, int fd, std::uint32_t revents, void* self);
    static int on_changes_settled(sd_event_source*, std::uint64_t usec, void* self);

    // Enumerates anew and restores every present mouse not yet restored in this appearance.
    void reconcile();
    enum class Attempt : std::uint8_t { Done, NotOpened, Busy };
    // Opens and restores one mouse: NotOpened when the node would not open (`why` says why), Busy
    // when another program holds its node lock (nothing was sent; the lock timer takes it up).
    Attempt restore_one(const PresentMouse& mouse, std::string& why);
    void read_batteries(battery::Tracker::Scope scope);
    void arm_battery_timer(bool battery_mouse_present);
    void arm_retry_timer();
    void wait_for_lock();
    std::vector<PresentMouse> enumerate() const;

    AgentSetup setup_;
    std::ostream& log_;
    EventPtr event_;
    BusPtr system_bus_;
    BusPtr session_bus_;
    SlotPtr sleep_match_;
    SlotPtr logind_owner_match_;
    SlotPtr logind_owner_call_;
    SlotPtr system_lost_match_;
    SlotPtr session_lost_match_;
    std::string logind_owner_;  // the unique name owning logind's name now; empty: none
    EventSourcePtr hotplug_source_;
    EventSourcePtr hotplug_pause_timer_;
    EventSourcePtr battery_timer_;
    EventSourcePtr retry_timer_;
    EventSourcePtr lock_timer_;
    EventSourcePtr change_source_;
    EventSourcePtr change_timer_;
    hid::ChangeBatch changes_waiting_;
    std::vector<std::function<void(hid::VidPid)>> change_listeners_;
    std::size_t changes_taken_ = 0;
    int instance_lock_fd_ = -1;
    std::vector<EventSourcePtr> signal_sources_;
    std::unique_ptr<battery::Notifier> notifier_;
    std::unique_ptr<std::ostream> discard_;
    std::unique_ptr<battery::Tracker> tracker_;

    std::set<std::string> restored_;       // nodes restored in their present appearance
    std::set<std::string> retry_pending_;  // nodes that did not open and are tried once more
    int retry_refresh_failures_ = 0;       // of the pending retry: device lists that could not be read
    std::set<std::string> lock_waiting_;   // nodes whose restore waits for another program's lock
    bool battery_lock_waiting_ = false;    // a battery reading was left for the same reason
    std::chrono::steady_clock::time_point lock_wait_since_{};
    std::function<void()> readings_;
    std::vector<PresentMouse> last_present_;
    std::size_t wakeups_ = 0;
    bool ended_ = false;
    int exit_status_ = 0;
    sigset_t previous_mask_{};
};

}  // namespace orvik::agent
