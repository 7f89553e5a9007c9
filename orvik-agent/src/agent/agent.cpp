/*
 * Runs a long-lived agent on one sd-event loop that puts remembered settings back onto mice as
 * they appear or after the machine resumes, polls their batteries on a timer, and passes change
 * notices from other programs on to listeners. create builds it in a fixed order: an optional lock
 * file, the loop with its signal, hotplug and timer sources, the system bus for logind's resume
 * signal, then the session bus and the battery tracker. Each mouse node path moves through
 * restored_, retry_pending_ and lock_waiting_; reconcile tries only paths in none of them, and a
 * removal or a resume clears them so the mouse is tried again. Timers start disabled and are armed
 * one-shot only while something waits, and a busy mouse lock is retried until lock_wait_limit runs
 * out.
 */
#include "agent/agent.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <ostream>
#include <utility>

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "orvik/hid/exchange_lock.hpp"
#include "orvik/hid/log.hpp"
#include "orvik/hid/model_id.hpp"

#include "desktop_notifier.hpp"

namespace orvik::agent {

namespace {

constexpr const char* LOGIND_SERVICE = "org.freedesktop.login1";
constexpr const char* LOGIND_OBJECT = "/org/freedesktop/login1";
constexpr const char* LOGIND_MANAGER = "org.freedesktop.login1.Manager";
constexpr const char* BUS_SERVICE = "org.freedesktop.DBus";
constexpr const char* BUS_OBJECT = "/org/freedesktop/DBus";
constexpr const char* BUS_INTERFACE = "org.freedesktop.DBus";
// Matches NameOwnerChanged only when its first argument is logind's name, so the bus wakes the
// agent just for that name.
constexpr const char* LOGIND_OWNER_MATCH =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.freedesktop.login1'";
// sd-bus's own signal when a connection ends.
constexpr const char* LOCAL_OBJECT = "/org/freedesktop/DBus/Local";
constexpr const char* LOCAL_INTERFACE = "org.freedesktop.DBus.Local";
// The battery timer may fire this much late, so that the kernel can fold its wake into another.
constexpr std::uint64_t BATTERY_TIMER_SLACK_USEC = 10'000'000;

// sd-* calls return failures as negative errno values, so the sign is flipped before strerror:
// -ENOENT gives the text for ENOENT.
std::string errno_text(int negative_errno) { return std::strerror(-negative_errno); }

// Converts to microseconds, the unit sd-event timers take: 1500 ms becomes 1'500'000.
std::uint64_t usec(std::chrono::milliseconds d) { return static_cast<std::uint64_t>(d.count()) * 1000u; }

// A removal names only the node, and an addition may not know its vendor: either may be a mouse.
bool concerns_a_mouse(const hid::HotplugEvent& e) {
    return e.action == hid::HotplugAction::Remove || e.vendor_id == hid::NORVEL_VENDOR_ID || e.vendor_id == 0;
}

}  // namespace

// setup_.log must point to a live stream; log_ is bound to it once setup_ holds the moved setup.
Agent::Agent(AgentSetup setup) : setup_(std::move(setup)), log_(*setup_.log) {}

Agent::~Agent() {
    // The tracker goes before the notifier because it was given notifier_.get() as a plain
    // pointer.
    tracker_.reset();
    notifier_.reset();
    // The signal sources are dropped before the old mask comes back, so SIGINT and SIGTERM stay
    // blocked for as long as anything watches them.
    signal_sources_.clear();
    ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
    if (instance_lock_fd_ >= 0) ::close(instance_lock_fd_);  // lets go of the lock
}

std::expected<std::unique_ptr<Agent>, std::string> Agent::create(AgentSetup setup) {
    std::unique_ptr<Agent> agent(new Agent(std::move(setup)));
    // Steps run in order and the first fatal one returns its message; the system bus never fails
    // creation, and the session bus fails it only when the name is already taken.
    if (auto taken = agent->take_instance_lock(); !taken) return std::unexpected(taken.error());
    if (auto opened = agent->open_loop(); !opened) return std::unexpected(opened.error());
    agent->open_system_bus();
    if (auto opened = agent->open_session_bus(); !opened) return std::unexpected(opened.error());
    return agent;
}

std::expected<void, std::string> Agent::take_instance_lock() {
    // With no runtime directory no lock is taken and creation goes on.
    if (!setup_.runtime_dir) return {};
    const std::filesystem::path path = *setup_.runtime_dir / INSTANCE_LOCK_NAME;
    // O_NOFOLLOW refuses a symbolic link as the last component, and mode 0600 applies only when
    // the file is created here.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        // The bus name still keeps a second agent out where there is a session bus.
        log_ << fmt::format("warning: cannot open {}: {}\n", path.string(), std::strerror(errno)) << std::flush;
        return {};
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of blocking startup; only
    // that case stops creation, and any other failure is just a warning.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        ::close(fd);
        if (failure == EWOULDBLOCK) return std::unexpected(fmt::format("another agent is running: {} is locked", path.string()));
        log_ << fmt::format("warning: cannot lock {}: {}\n", path.string(), std::strerror(failure)) << std::flush;
        return {};
    }
    // The descriptor stays open for the agent's life, since closing it would release the lock.
    instance_lock_fd_ = fd;
    return {};
}

std::expected<void, std::string> Agent::open_loop() {
    sd_event* event = nullptr;
    if (int r = sd_event_new(&event); r < 0) return std::unexpected(fmt::format("cannot make the event loop: {}", errno_text(r)));
    event_.reset(event);

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // The signals must be blocked before the loop watches them, because sd-event reads them
    // through a signalfd, which sees only blocked signals; the old mask is kept for the
    // destructor.
    if (::sigprocmask(SIG_BLOCK, &stop_signals, &previous_mask_) != 0)
        return std::unexpected(fmt::format("cannot block SIGINT and SIGTERM: {}", std::strerror(errno)));
    for (int signal : {SIGINT, SIGTERM}) {
        sd_event_source* source = nullptr;
        if (int r = sd_event_add_signal(event_.get(), &source, signal, on_signal, this); r < 0)
            return std::unexpected(fmt::format("cannot watch for SIGINT and SIGTERM: {}", errno_text(r)));
        signal_sources_.emplace_back(source);
    }

    if (setup_.hotplug) {
        sd_event_source* source = nullptr;
        if (int r = sd_event_add_io(event_.get(), &source, setup_.hotplug->fd(), EPOLLIN, on_hotplug, this); r < 0)
            return std::unexpected(fmt::format("cannot watch the device announcements: {}", errno_text(r)));
        hotplug_source_.reset(source);
    }

    // Every timer starts off; each is armed once, only while its reason lasts.
    const auto add_timer = [&](EventSourcePtr& owned, std::chrono::milliseconds after, std::uint64_t slack,
                               sd_event_time_handler_t handler) -> std::expected<void, std::string> {
        sd_event_source* timer = nullptr;
        if (int r = sd_event_add_time_relative(event_.get(), &timer, CLOCK_MONOTONIC, usec(after), slack, handler, this);
            r < 0)
            return std::unexpected(fmt::format("cannot make a timer: {}", errno_text(r)));
        owned.reset(timer);
        // The time given here is overwritten whenever the timer is armed, which sets it relative
        // to that moment before enabling one shot.
        sd_event_source_set_enabled(timer, SD_EVENT_OFF);
        return {};
    };
    if (auto made = add_timer(battery_timer_, setup_.battery_interval, BATTERY_TIMER_SLACK_USEC, on_battery_timer); !made)
        return made;
    if (auto made = add_timer(retry_timer_, setup_.retry_delay, 0, on_retry_timer); !made) return made;
    if (auto made = add_timer(lock_timer_, setup_.lock_retry_interval, 0, on_lock_timer); !made) return made;
    if (setup_.changes) {
        sd_event_source* source = nullptr;
        if (int r = sd_event_add_io(event_.get(), &source, setup_.changes->fd(), EPOLLIN, on_changes, this); r < 0)
            return std::unexpected(fmt::format("cannot watch the change announcements: {}", errno_text(r)));
        change_source_.reset(source);
        // The settle timer exists only with a change source, and on_changes is the only place that
        // arms it.
        if (auto made = add_timer(change_timer_, CHANGE_SETTLE, 0, on_changes_settled); !made) return made;
    }
    // The pause timer is made in every case, though only on_hotplug arms it.
    return add_timer(hotplug_pause_timer_, hid::HOTPLUG_ERROR_PAUSE, 0, on_hotplug_pause_end);
}

void Agent::mouse_changed(hid::VidPid model) {
    // Listeners run in the order they sit in change_listeners_, each given the same model id.
    for (const auto& listener : change_listeners_) listener(model);
}

int Agent::on_changes(sd_event_source*, int, std::uint32_t, void* self) {
    Agent& agent = *static_cast<Agent*>(self);
    // take hands over what has queued up; an empty batch changes nothing and arms no timer.
    const hid::ChangeBatch batch = agent.setup_.changes->take();
    if (batch.empty()) return 0;
    hid::ChangeBatch& waiting = agent.changes_waiting_;
    for (const hid::VidPid model : batch.models)
        if (std::ranges::find(waiting.models, model) == waiting.models.end()) waiting.models.push_back(model);
    waiting.lost = waiting.lost || batch.lost;
    int enabled = SD_EVENT_OFF;
    sd_event_source_get_enabled(agent.change_timer_.get(), &enabled);
    // The settle timer is armed only when off, so the wait counts from the first batch: batches at
    // 0 ms and 10 ms both go out at CHANGE_SETTLE, not 10 ms later.
    if (enabled == SD_EVENT_OFF) {
        sd_event_source_set_time_relative(agent.change_timer_.get(), usec(CHANGE_SETTLE));
        sd_event_source_set_enabled(agent.change_timer_.get(), SD_EVENT_ONESHOT);
    }
    return 0;
}

int Agent::on_changes_settled(sd_event_source*, std::uint64_t, void* self) {
    Agent& agent = *static_cast<Agent*>(self);
    // Swapping out the wait leaves changes_waiting_ empty for the next burst.
    hid::ChangeBatch changed = std::exchange(agent.changes_waiting_, {});
    // Lost notices mean the changed models are unknown, so every mouse from the last listing is
    // reported, still without duplicates.
    if (changed.lost)
        for (const PresentMouse& mouse : agent.last_present_)
            if (std::ranges::find(changed.models, hid::id_of(*mouse.model)) == changed.models.end())
                changed.models.push_back(hid::id_of(*mouse.model));
    // changes_taken_ counts settled bursts, not models.
    ++agent.changes_taken_;
    for (const hid::VidPid model : changed.models) {
        if (log::enabled("orvik_agent::changes", log::Level::Debug))
            log::write("orvik_agent::changes", log::Level::Debug,
                       fmt::format("{} changed by another program", hid::to_string(model)));
        agent.mouse_changed(model);
    }
    // What the mice hold is read from them: a battery changed behind the agent's back shows now.
    agent.read_batteries(battery::Tracker::Scope::Everyone);
    return 0;
}

void Agent::open_system_bus() {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r >= 0) {
        system_bus_.reset(bus);
        sd_bus_slot* slot = nullptr;
        // Each step runs only while r stays non-negative; the first failure skips the rest, and
        // the cleanup below drops whatever was set up.
        r = sd_bus_match_signal(bus, &slot, LOGIND_SERVICE, LOGIND_OBJECT, LOGIND_MANAGER, "PrepareForSleep",
                                on_prepare_for_sleep, this);
        sleep_match_.reset(slot);
        // A signal sent straight to us passes any match: who owns logind's name is followed, so
        // that only logind's own broadcast counts.
        if (r >= 0) r = sd_bus_add_match(bus, &slot, LOGIND_OWNER_MATCH, on_logind_owner_changed, this);
        if (r >= 0) {
            logind_owner_match_.reset(slot);
            // The owner match is in place before GetNameOwner is sent, so an owner change racing
            // the reply is still seen; on_logind_owner_changed then cancels the call.
            r = sd_bus_call_method_async(bus, &slot, BUS_SERVICE, BUS_OBJECT, BUS_INTERFACE, "GetNameOwner",
                                         on_logind_owner_reply, this, "s", LOGIND_SERVICE);
        }
        if (r >= 0) {
            logind_owner_call_.reset(slot);
            // Disconnected is sd-bus's local signal for this connection ending, so no sender is
            // named.
            r = sd_bus_match_signal(bus, &slot, nullptr, LOCAL_OBJECT, LOCAL_INTERFACE, "Disconnected",
                                    on_system_bus_lost, this);
        }
        if (r >= 0) system_lost_match_.reset(slot);
    }
    // The bus is attached to the loop only after every slot above exists.
    if (r >= 0) r = sd_bus_attach_event(system_bus_.get(), event_.get(), SD_EVENT_PRIORITY_NORMAL);
    if (r < 0) {
        // The slots are dropped before the bus; the agent keeps running without resume handling.
        sleep_match_.reset();
        logind_owner_match_.reset();
        logind_owner_call_.reset();
        system_lost_match_.reset();
        system_bus_.reset();
        log_ << fmt::format("warning: no system bus ({}): settings are not put back after a suspend\n", errno_text(r))
             << std::flush;
    }
}

std::expected<void, std::string> Agent::open_session_bus() {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r >= 0) {
        session_bus_.reset(bus);
        // Flags 0 neither queues nor replaces, so an owned name fails with -EEXIST, the one
        // session bus error that stops creation; the bus stays in session_bus_ for the destructor.
        r = sd_bus_request_name(bus, AGENT_BUS_NAME, 0);
        if (r == -EEXIST)
            return std::unexpected(fmt::format("another agent is running: {} is taken on the session bus", AGENT_BUS_NAME));
    }
    if (r >= 0) {
        sd_bus_slot* slot = nullptr;
        r = sd_bus_match_signal(session_bus_.get(), &slot, nullptr, LOCAL_OBJECT, LOCAL_INTERFACE, "Disconnected",
                                on_session_bus_lost, this);
        session_lost_match_.reset(slot);
    }
    if (r >= 0) r = sd_bus_attach_event(session_bus_.get(), event_.get(), SD_EVENT_PRIORITY_NORMAL);
    if (r < 0) {
        session_lost_match_.reset();
        session_bus_.reset();
        log_ << fmt::format("warning: no session bus ({}): no low-battery notifications\n", errno_text(r))
             << std::flush;
    } else {
        // A notifier is made only with a working session bus; otherwise notifier_ stays null and
        // the tracker is given null.
        notifier_ = make_desktop_notifier(session_bus_.get());
    }
    // An ostream with no buffer drops all output, so the tracker's report output goes nowhere
    // while its log goes to log_.
    discard_ = std::make_unique<std::ostream>(nullptr);
    // The tracker is made whether or not the bus worked; DoNotWait makes a held mouse count as
    // busy in a poll instead of blocking the loop, and that busy count drives wait_for_lock.
    tracker_ = std::make_unique<battery::Tracker>(*setup_.context,
                                                  battery::TrackerOptions{.json = false,
                                                                          .only = nullptr,
                                                                          .notifier = notifier_.get(),
                                                                          .lock_wait = battery::LockWait::DoNotWait},
                                                  *discard_, log_);
    return {};
}

int Agent::run() {
    // start does a first full pass before the loop waits, so mice present at launch are handled
    // without any event.
    start();
    while (!ended_) {
        // UINT64_MAX waits with no timeout; ended_ is tested after each dispatch, so quit takes
        // effect once the current handler returns.
        const int r = sd_event_run(event_.get(), UINT64_MAX);
        ++wakeups_;
        if (r < 0) {
            log_ << fmt::format("error: the event loop failed: {}\n", errno_text(r)) << std::flush;
            // A loop failure exits with status 1 whatever exit_status_ holds.
            return 1;
        }
    }
    return exit_status_;
}

void Agent::start() {
    // Restores first, then reads every battery, which also arms the battery timer when a battery
    // mouse is present.
    reconcile();
    read_batteries(battery::Tracker::Scope::Everyone);
}

bool Agent::step(std::chrono::milliseconds timeout) {
    if (ended_) return false;
    // Unlike run, step neither calls start nor reports a loop error; it runs one iteration,
    // waiting at most timeout.
    sd_event_run(event_.get(), usec(timeout));
    ++wakeups_;
    return !ended_;
}

// Only sets the flag; the loop stops after the handler in progress returns.
void Agent::quit() { ended_ = true; }

void Agent::end_with(int status) {
    exit_status_ = status;
    quit();
}

// ONESHOT and ON both count as armed.
bool Agent::battery_timer_armed() const {
    int enabled = SD_EVENT_OFF;
    sd_event_source_get_enabled(battery_timer_.get(), &enabled);
    return enabled != SD_EVENT_OFF;
}

bool Agent::lock_timer_armed() const {
    int enabled = SD_EVENT_OFF;
    sd_event_source_get_enabled(lock_timer_.get(), &enabled);
    return enabled != SD_EVENT_OFF;
}

// Returns a copy of the most recent listing, which may be stale.
std::vector<PresentMouse> Agent::present_mice() const { return last_present_; }

// Lists control nodes from the context's current device list without refreshing it; callers
// refresh first.
std::vector<PresentMouse> Agent::enumerate() const { return hid::control_nodes(setup_.context->devices()); }

void Agent::restore_all() {
    // Clearing all three sets makes reconcile try every present mouse afresh; timers still armed
    // later find their sets empty.
    restored_.clear();
    retry_pending_.clear();
    lock_waiting_.clear();
    reconcile();
}

void Agent::reconcile() {
    // On a refresh failure nothing changes: the sets and last_present_ keep their old contents.
    if (auto refreshed = setup_.context->refresh(); !refreshed) {
        log_ << fmt::format("warning: cannot list the HID devices: {}\n", refreshed.error().text) << std::flush;
        return;
    }
    const std::vector<PresentMouse> present = enumerate();
    const auto is_present = [&](const std::string& path) {
        return std::ranges::any_of(present, [&](const PresentMouse& m) { return m.node.path == path; });
    };
    // Paths that left are forgotten, so a node that comes back under the same path is restored
    // again.
    std::erase_if(restored_, [&](const std::string& path) { return !is_present(path); });
    std::erase_if(retry_pending_, [&](const std::string& path) { return !is_present(path); });
    std::erase_if(lock_waiting_, [&](const std::string& path) { return !is_present(path); });
    last_present_ = present;

    for (const PresentMouse& mouse : present) {
        const std::string& path = mouse.node.path;
        // A path in any set is done or waiting for a timer, so each present mouse is tried here at
        // most once per appearance.
        if (restored_.contains(path) || retry_pending_.contains(path) || lock_waiting_.contains(path)) continue;
        std::string why;
        // NotOpened waits for the retry timer and Busy for the lock timer; each timer is armed
        // once for all mice that need it.
        switch (restore_one(mouse, why)) {
        case Attempt::Done: restored_.insert(path); break;
        case Attempt::NotOpened:
            retry_pending_.insert(path);
            arm_retry_timer();
            break;
        case Attempt::Busy:
            lock_waiting_.insert(path);
            wait_for_lock();
            break;
        }
    }
}

Agent::Attempt Agent::restore_one(const PresentMouse& mouse, std::string& why) {
    auto device = hid::open_control_node(*setup_.context, mouse);
    if (!device) {
        why = device.error().message();
        return Attempt::NotOpened;
    }
    // Held across the whole restore, whose own exchanges then take it again at once.
    const std::optional<hid::ExchangeLock> held = hid::try_lock_exchanges(*device);
    // nullopt means another holder has the exchange lock; the held lock is released when held goes
    // out of scope at return.
    if (!held) return Attempt::Busy;
    // Without a restore callback the mouse still counts as Done, and the callback's own outcome is
    // not looked at.
    if (setup_.restore) setup_.restore(*device, log_);
    return Attempt::Done;
}

void Agent::read_batteries(battery::Tracker::Scope scope) {
    const battery::PollSummary summary = tracker_->poll(scope);
    // The timer stays armed only while at least one battery mouse is present; with none it is
    // switched off.
    arm_battery_timer(summary.present > 0);
    if (summary.busy > 0) {
        // battery_lock_waiting_ shares the lock timer with the mice in lock_waiting_.
        battery_lock_waiting_ = true;
        wait_for_lock();
    }
    // readings_ is called after every poll, including one that read nothing.
    if (readings_) readings_();
}

void Agent::wait_for_lock() {
    if (lock_timer_armed()) return;  // already waiting; the limit counts from the first try
    // lock_wait_since_ is set only when a wait begins, so lock_wait_limit covers all waiting that
    // follows until the timer stops.
    lock_wait_since_ = std::chrono::steady_clock::now();
    sd_event_source_set_time_relative(lock_timer_.get(), usec(setup_.lock_retry_interval));
    sd_event_source_set_enabled(lock_timer_.get(), SD_EVENT_ONESHOT);
}

const battery::Reading* Agent::battery_reading(const std::string& path) const {
    // Null until open_session_bus has made the tracker.
    return tracker_ ? tracker_->reading_of(path) : nullptr;
}

void Agent::restore_mouse(const std::string& path) {
    const auto found = std::ranges::find_if(last_present_, [&](const PresentMouse& m) { return m.node.path == path; });
    // Only a mouse from the last listing can be restored; an unknown path does nothing.
    if (found == last_present_.end()) return;
    std::string why;
    switch (restore_one(*found, why)) {
    // Done leaves the sets as they are, and a failure to open is only logged, never retried.
    case Attempt::Done: break;
    case Attempt::NotOpened:
        log_ << fmt::format("{}: error: cannot open {}: {}\n", found->model->name, path, why) << std::flush;
        break;
    case Attempt::Busy:
        lock_waiting_.insert(path);
        wait_for_lock();
        break;
    }
}

void Agent::arm_battery_timer(bool battery_mouse_present) {
    if (!battery_mouse_present) {
        sd_event_source_set_enabled(battery_timer_.get(), SD_EVENT_OFF);
        return;
    }
    // An armed timer is left alone, so polls between readings do not push the next one back: with
    // a 60 s interval, a hotplug poll at 50 s still leaves the reading due at 60 s.
    if (battery_timer_armed()) return;  // the next reading is already due
    sd_event_source_set_time_relative(battery_timer_.get(), usec(setup_.battery_interval));
    sd_event_source_set_enabled(battery_timer_.get(), SD_EVENT_ONESHOT);
}

void Agent::arm_retry_timer() {
    int enabled = SD_EVENT_OFF;
    sd_event_source_get_enabled(retry_timer_.get(), &enabled);
    // Mice that fail to open in one burst share a single retry, timed from the first failure.
    if (enabled != SD_EVENT_OFF) return;
    sd_event_source_set_time_relative(retry_timer_.get(), usec(setup_.retry_delay));
    sd_event_source_set_enabled(retry_timer_.get(), SD_EVENT_ONESHOT);
}

int Agent::on_signal(sd_event_source*, const signalfd_siginfo*, void* self) {
    // Both signals end the loop with exit_status_ as it stands.
    static_cast<Agent*>(self)->quit();
    return 0;
}

int Agent::on_hotplug(sd_event_source* source, int, std::uint32_t revents, void* self) {
    Agent& agent = *static_cast<Agent*>(self);
    // EPOLLERR is taken as an overflowed queue.
    const bool lost = (revents & EPOLLERR) != 0;
    bool devices_changed = lost;  // an overflowed queue: anything may have changed
    if ((revents & EPOLLIN) != 0)
        for (const hid::HotplugEvent& e : agent.setup_.hotplug->read_events()) {
            if (!concerns_a_mouse(e)) continue;
            devices_changed = true;
            if (e.action == hid::HotplugAction::Remove) {
                // Forgetting a removed path lets the same mouse be restored when plugged in again;
                // reconcile below also drops absent paths, but only if its refresh works.
                agent.restored_.erase(e.path);
                agent.retry_pending_.erase(e.path);
                agent.lock_waiting_.erase(e.path);
            }
        }
    if ((revents & EPOLLHUP) != 0) {
        agent.log_ << "warning: the device announcements stopped; mice that appear from now on are not restored\n"
                   << std::flush;
        // A hang-up is final: the source stays off and no pause timer is set.
        sd_event_source_set_enabled(source, SD_EVENT_OFF);
    } else if (lost) {
        // A flag that does not clear would wake the loop without pause: the source rests a moment.
        sd_event_source_set_enabled(source, SD_EVENT_OFF);
        sd_event_source_set_time_relative(agent.hotplug_pause_timer_.get(), usec(hid::HOTPLUG_ERROR_PAUSE));
        sd_event_source_set_enabled(agent.hotplug_pause_timer_.get(), SD_EVENT_ONESHOT);
    }
    // One reconcile and one newcomers read handle the whole batch of events.
    if (devices_changed) {
        agent.reconcile();
        agent.read_batteries(battery::Tracker::Scope::Newcomers);
    }
    return 0;
}

int Agent::on_hotplug_pause_end(sd_event_source*, std::uint64_t, void* self) {
    // Reading resumes after the pause; a queue that overflows again sets EPOLLERR and pauses once
    // more.
    sd_event_source_set_enabled(static_cast<Agent*>(self)->hotplug_source_.get(), SD_EVENT_ON);
    return 0;
}

int Agent::on_prepare_for_sleep(sd_bus_message* m, void* self, sd_bus_error*) {
    Agent& agent = *static_cast<Agent*>(self);
    // Only logind's broadcast: a signal addressed to us, or from anyone else, is somebody else's.
    const char* sender = sd_bus_message_get_sender(m);
    // An empty logind_owner_ means no owner is known yet, so nothing passes until GetNameOwner or
    // NameOwnerChanged supplies one.
    if (sd_bus_message_get_destination(m) != nullptr || sender == nullptr || agent.logind_owner_.empty() ||
        agent.logind_owner_ != sender)
        return 0;
    int going_to_sleep = 1;
    // The argument is true going to sleep and false on resume; the default of 1 makes an
    // unreadable message count as sleep, so only a resume acts.
    if (sd_bus_message_read(m, "b", &going_to_sleep) < 0 || going_to_sleep != 0) return 0;
    // The mice lost power with the machine: every one of them appears anew.
    agent.restore_all();
    agent.read_batteries(battery::Tracker::Scope::Newcomers);
    return 0;
}

int Agent::on_logind_owner_changed(sd_bus_message* m, void* self, sd_bus_error*) {
    Agent& agent = *static_cast<Agent*>(self);
    // The bus itself says who owns a name; nobody else may.
    const char* sender = sd_bus_message_get_sender(m);
    if (sender == nullptr || std::string_view(sender) != BUS_SERVICE || sd_bus_message_get_destination(m) != nullptr)
        return 0;
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    // The name is compared in code rather than left to the match rule alone.
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0 || std::string_view(name) != LOGIND_SERVICE)
        return 0;
    // new_owner is empty when logind gives up its name, which then blocks PrepareForSleep until a
    // new owner appears.
    agent.logind_owner_ = new_owner;
    agent.logind_owner_call_.reset();  // an answer still to come would be older than this
    return 0;
}

int Agent::on_logind_owner_reply(sd_bus_message* m, void* self, sd_bus_error*) {
    Agent& agent = *static_cast<Agent*>(self);
    // The call slot is dropped first, whatever the reply holds.
    agent.logind_owner_call_.reset();
    const char* owner = nullptr;
    // An error: nobody owns it yet; the owner change will say when someone does.
    if (sd_bus_message_is_method_error(m, nullptr) == 0 && sd_bus_message_read(m, "s", &owner) >= 0 && owner != nullptr)
        agent.logind_owner_ = owner;
    return 0;
}

int Agent::on_session_bus_lost(sd_bus_message*, void* self, sd_bus_error*) {
    Agent& agent = *static_cast<Agent*>(self);
    // end_with(1) makes run return 1 once this handler is done.
    agent.log_ << "error: the session bus went away: the agent ends so that it can be started again\n" << std::flush;
    agent.end_with(1);
    return 0;
}

int Agent::on_system_bus_lost(sd_bus_message*, void* self, sd_bus_error*) {
    Agent& agent = *static_cast<Agent*>(self);
    agent.log_ << "warning: the system bus went away: settings are not put back after a suspend\n" << std::flush;
    // The bus is not reopened; with no owner known, no PrepareForSleep can pass.
    agent.logind_owner_.clear();
    return 0;
}

int Agent::on_battery_timer(sd_event_source*, std::uint64_t, void* self) {
    Agent& agent = *static_cast<Agent*>(self);
    if (auto refreshed = agent.setup_.context->refresh(); !refreshed) {
        // The one-shot timer is off once it has fired, so this re-arms it to try again one
        // interval later without reading batteries now.
        agent.arm_battery_timer(true);
        return 0;
    }
    // read_batteries re-arms the timer only if a battery mouse is still present.
    agent.read_batteries(battery::Tracker::Scope::Everyone);
    return 0;
}

int Agent::on_retry_timer(sd_event_source*, std::uint64_t, void* self) {
    Agent& agent = *static_cast<Agent*>(self);
    if (auto refreshed = agent.setup_.context->refresh(); !refreshed) {
        // Refresh failures are counted across firings: with OPEN_RETRY_LIMIT 3, failures 1 to 3
        // re-arm and the 4th gives up.
        if (++agent.retry_refresh_failures_ <= OPEN_RETRY_LIMIT) {
            agent.arm_retry_timer();
            return 0;
        }
        agent.log_ << fmt::format("warning: cannot list the HID devices: {}: {} not restored\n",
                                  refreshed.error().text,
                                  agent.retry_pending_.size() == 1 ? "a mouse that just appeared is"
                                                                   : "mice that just appeared are")
                   << std::flush;
        // Giving up moves the waiting paths into restored_, so reconcile skips them until they are
        // removed and appear again.
        agent.restored_.merge(std::exchange(agent.retry_pending_, {}));
        agent.retry_refresh_failures_ = 0;
        return 0;
    }
    agent.retry_refresh_failures_ = 0;
    // Only paths still present are tried; those that vanished are dropped with the exchanged set.
    const std::vector<PresentMouse> present = agent.enumerate();
    agent.last_present_ = present;
    const std::set<std::string> waiting = std::exchange(agent.retry_pending_, {});
    for (const PresentMouse& mouse : present) {
        const std::string& path = mouse.node.path;
        if (!waiting.contains(path)) continue;
        std::string why;
        switch (agent.restore_one(mouse, why)) {
        case Attempt::Done: break;
        case Attempt::NotOpened:
            agent.log_ << fmt::format("{}: error: cannot open {}: {}\n", mouse.model->name, path, why) << std::flush;
            break;
        case Attempt::Busy:
            agent.lock_waiting_.insert(path);
            agent.wait_for_lock();
            // A busy mouse goes on to the lock wait and skips being marked restored.
            continue;
        }
        agent.restored_.insert(path);  // once per appearance, failed or not
    }
    return 0;
}

int Agent::on_lock_timer(sd_event_source* timer, std::uint64_t, void* self) {
    Agent& agent = *static_cast<Agent*>(self);
    // Taking the whole set lets a still-busy mouse be put back below without a second try in this
    // pass; paths no longer listed drop out.
    const std::set<std::string> waiting = std::exchange(agent.lock_waiting_, {});
    for (const PresentMouse& mouse : agent.last_present_) {
        const std::string& path = mouse.node.path;
        if (!waiting.contains(path)) continue;
        std::string why;
        switch (agent.restore_one(mouse, why)) {
        case Attempt::Done: agent.restored_.insert(path); break;
        case Attempt::NotOpened:
            agent.log_ << fmt::format("{}: error: cannot open {}: {}\n", mouse.model->name, path, why) << std::flush;
            // A mouse that no longer opens is not retried.
            agent.restored_.insert(path);
            break;
        case Attempt::Busy: agent.lock_waiting_.insert(path); break;
        }
    }
    if (std::exchange(agent.battery_lock_waiting_, false)) {
        // Only newcomers are polled again, and the busy flag is set from this poll alone.
        const battery::PollSummary summary = agent.tracker_->poll(battery::Tracker::Scope::Newcomers);
        agent.battery_lock_waiting_ = summary.busy > 0;
        if (agent.readings_) agent.readings_();
    }
    // Nothing waits any more, so the timer is left off.
    if (agent.lock_waiting_.empty() && !agent.battery_lock_waiting_) return 0;
    if (std::chrono::steady_clock::now() - agent.lock_wait_since_ >= agent.setup_.lock_wait_limit) {
        // Whoever holds it is stuck (a stopped program): give up rather than try for ever.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(agent.setup_.lock_wait_limit).count();
        for (const PresentMouse& mouse : agent.last_present_)
            if (agent.lock_waiting_.contains(mouse.node.path))
                agent.log_ << fmt::format("warning: {}: another program has held {} for {} s: its remembered settings "
                                          "are not put back\n",
                                          mouse.model->name, mouse.node.path, seconds)
                           << std::flush;
        if (agent.battery_lock_waiting_)
            agent.log_ << fmt::format("warning: another program has held a mouse for {} s: its battery is read at the "
                                      "next reading\n",
                                      seconds)
                       << std::flush;
        // Given-up mice count as restored, so only a removal or a resume brings them back.
        agent.restored_.merge(std::exchange(agent.lock_waiting_, {}));
        agent.battery_lock_waiting_ = false;
        return 0;
    }
    // Otherwise the timer re-arms itself one retry interval from now, while lock_wait_since_ keeps
    // the original start.
    sd_event_source_set_time_relative(timer, usec(agent.setup_.lock_retry_interval));
    sd_event_source_set_enabled(timer, SD_EVENT_ONESHOT);
    return 0;
}

}  // namespace orvik::agent
