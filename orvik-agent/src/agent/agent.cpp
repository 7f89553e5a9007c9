#include "agent/agent.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <utility>

#include <fmt/format.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>

#include "desktop_notifier.hpp"

namespace orvik::agent {

namespace {

constexpr const char* LOGIND_SERVICE = "org.freedesktop.login1";
constexpr const char* LOGIND_OBJECT = "/org/freedesktop/login1";
constexpr const char* LOGIND_MANAGER = "org.freedesktop.login1.Manager";
// The battery timer may fire this much late, so that the kernel can fold its wake into another.
constexpr std::uint64_t BATTERY_TIMER_SLACK_USEC = 10'000'000;

std::string errno_text(int negative_errno) { return std::strerror(-negative_errno); }

std::uint64_t usec(std::chrono::milliseconds d) { return static_cast<std::uint64_t>(d.count()) * 1000u; }

// A removal names only the node, and an addition may not know its vendor: either may be a mouse.
bool concerns_a_mouse(const hid::HotplugEvent& e) {
    return e.action == hid::HotplugAction::Remove || e.vendor_id == hid::NORVEL_VENDOR_ID || e.vendor_id == 0;
}

}  // namespace

Agent::Agent(AgentSetup setup) : setup_(std::move(setup)), log_(*setup_.log) {}

Agent::~Agent() {
    tracker_.reset();
    notifier_.reset();
    signal_sources_.clear();
    ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
}

std::expected<std::unique_ptr<Agent>, std::string> Agent::create(AgentSetup setup) {
    std::unique_ptr<Agent> agent(new Agent(std::move(setup)));
    if (auto opened = agent->open_loop(); !opened) return std::unexpected(opened.error());
    agent->open_system_bus();
    if (auto opened = agent->open_session_bus(); !opened) return std::unexpected(opened.error());
    return agent;
}

std::expected<void, std::string> Agent::open_loop() {
    sd_event* event = nullptr;
    if (int r = sd_event_new(&event); r < 0) return std::unexpected(fmt::format("cannot make the event loop: {}", errno_text(r)));
    event_.reset(event);

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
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

    sd_event_source* timer = nullptr;
    if (int r = sd_event_add_time_relative(event_.get(), &timer, CLOCK_MONOTONIC, usec(setup_.battery_interval),
                                           BATTERY_TIMER_SLACK_USEC, on_battery_timer, this);
        r < 0)
        return std::unexpected(fmt::format("cannot make a timer: {}", errno_text(r)));
    battery_timer_.reset(timer);
    sd_event_source_set_enabled(timer, SD_EVENT_OFF);

    if (int r = sd_event_add_time_relative(event_.get(), &timer, CLOCK_MONOTONIC, usec(setup_.retry_delay), 0,
                                           on_retry_timer, this);
        r < 0)
        return std::unexpected(fmt::format("cannot make a timer: {}", errno_text(r)));
    retry_timer_.reset(timer);
    sd_event_source_set_enabled(timer, SD_EVENT_OFF);
    return {};
}

void Agent::open_system_bus() {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r >= 0) {
        system_bus_.reset(bus);
        sd_bus_slot* slot = nullptr;
        r = sd_bus_match_signal(bus, &slot, LOGIND_SERVICE, LOGIND_OBJECT, LOGIND_MANAGER, "PrepareForSleep",
                                on_prepare_for_sleep, this);
        sleep_match_.reset(slot);
    }
    if (r >= 0) r = sd_bus_attach_event(system_bus_.get(), event_.get(), SD_EVENT_PRIORITY_NORMAL);
    if (r < 0) {
        sleep_match_.reset();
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
        r = sd_bus_request_name(bus, AGENT_BUS_NAME, 0);
        if (r == -EEXIST)
            return std::unexpected(fmt::format("another agent is running: {} is taken on the session bus", AGENT_BUS_NAME));
    }
    if (r >= 0) r = sd_bus_attach_event(session_bus_.get(), event_.get(), SD_EVENT_PRIORITY_NORMAL);
    if (r < 0) {
        session_bus_.reset();
        log_ << fmt::format("warning: no session bus ({}): no low-battery notifications\n", errno_text(r))
             << std::flush;
    } else {
        notifier_ = make_desktop_notifier(session_bus_.get());
    }
    discard_ = std::make_unique<std::ostream>(nullptr);
    tracker_ = std::make_unique<battery::Tracker>(
        *setup_.context, battery::TrackerOptions{.json = false, .only = nullptr, .notifier = notifier_.get()},
        *discard_, log_);
    return {};
}

int Agent::run() {
    start();
    while (!ended_) {
        const int r = sd_event_run(event_.get(), UINT64_MAX);
        ++wakeups_;
        if (r < 0) {
            log_ << fmt::format("error: the event loop failed: {}\n", errno_text(r)) << std::flush;
            return 1;
        }
    }
    return 0;
}

void Agent::start() {
    reconcile();
    read_batteries(battery::Tracker::Scope::Everyone);
}

bool Agent::step(std::chrono::milliseconds timeout) {
    if (ended_) return false;
    sd_event_run(event_.get(), usec(timeout));
    ++wakeups_;
    return !ended_;
}

void Agent::quit() { ended_ = true; }

bool Agent::battery_timer_armed() const {
    int enabled = SD_EVENT_OFF;
    sd_event_source_get_enabled(battery_timer_.get(), &enabled);
    return enabled != SD_EVENT_OFF;
}

std::vector<PresentMouse> Agent::present_mice() const { return last_present_; }

std::vector<PresentMouse> Agent::enumerate() const {
    std::vector<PresentMouse> found;
    for (const hid::DeviceModel& model : hid::device_catalog())
        for (const hid::HidDeviceInfo& node : setup_.context->devices())
            if (hid::is_control_record(model, node)) found.push_back({&model, node});
    return found;
}

void Agent::restore_all() {
    restored_.clear();
    retry_pending_.clear();
    reconcile();
}

void Agent::reconcile() {
    if (auto refreshed = setup_.context->refresh(); !refreshed) {
        log_ << fmt::format("warning: cannot list the HID devices: {}\n", refreshed.error().text) << std::flush;
        return;
    }
    const std::vector<PresentMouse> present = enumerate();
    const auto is_present = [&](const std::string& path) {
        return std::ranges::any_of(present, [&](const PresentMouse& m) { return m.node.path == path; });
    };
    std::erase_if(restored_, [&](const std::string& path) { return !is_present(path); });
    std::erase_if(retry_pending_, [&](const std::string& path) { return !is_present(path); });

    for (const PresentMouse& mouse : present) {
        if (restored_.contains(mouse.node.path) || retry_pending_.contains(mouse.node.path)) continue;
        std::string why;
        if (restore_one(mouse, why)) {
            restored_.insert(mouse.node.path);
        } else {
            retry_pending_.insert(mouse.node.path);
            arm_retry_timer();
        }
    }

    const bool changed = present.size() != last_present_.size() ||
                         !std::ranges::equal(present, last_present_, [](const PresentMouse& a, const PresentMouse& b) {
                             return a.model == b.model && a.node.path == b.node.path;
                         });
    last_present_ = present;
    if (changed && mice_changed_) mice_changed_();
}

bool Agent::restore_one(const PresentMouse& mouse, std::string& why) {
    const hid::DeviceModel& model = *mouse.model;
    auto opened = hid::open_device(*setup_.context, hid::Enumeration{mouse.node}, model.vendor_id, model.product_id,
                                   model.interface_number);
    if (!opened) {
        why = opened.error().message();
        return false;
    }
    const hid::Device device(model, std::move(*opened));
    if (setup_.restore) setup_.restore(device, log_);
    return true;
}

void Agent::read_batteries(battery::Tracker::Scope scope) {
    const battery::PollSummary summary = tracker_->poll(scope);
    arm_battery_timer(summary.present > 0);
    if (readings_) readings_();
}

const battery::Reading* Agent::battery_reading(const std::string& path) const {
    return tracker_ ? tracker_->reading_of(path) : nullptr;
}

void Agent::restore_mouse(const std::string& path) {
    const auto found = std::ranges::find_if(last_present_, [&](const PresentMouse& m) { return m.node.path == path; });
    if (found == last_present_.end()) return;
    std::string why;
    if (!restore_one(*found, why))
        log_ << fmt::format("{}: error: cannot open {}: {}\n", found->model->name, path, why) << std::flush;
}

void Agent::arm_battery_timer(bool battery_mouse_present) {
    if (!battery_mouse_present) {
        sd_event_source_set_enabled(battery_timer_.get(), SD_EVENT_OFF);
        return;
    }
    if (battery_timer_armed()) return;  // the next reading is already due
    sd_event_source_set_time_relative(battery_timer_.get(), usec(setup_.battery_interval));
    sd_event_source_set_enabled(battery_timer_.get(), SD_EVENT_ONESHOT);
}

void Agent::arm_retry_timer() {
    int enabled = SD_EVENT_OFF;
    sd_event_source_get_enabled(retry_timer_.get(), &enabled);
    if (enabled != SD_EVENT_OFF) return;
    sd_event_source_set_time_relative(retry_timer_.get(), usec(setup_.retry_delay));
    sd_event_source_set_enabled(retry_timer_.get(), SD_EVENT_ONESHOT);
}

int Agent::on_signal(sd_event_source*, const signalfd_siginfo*, void* self) {
    static_cast<Agent*>(self)->quit();
    return 0;
}

int Agent::on_hotplug(sd_event_source* source, int, std::uint32_t revents, void* self) {
    Agent& agent = *static_cast<Agent*>(self);
    bool devices_changed = (revents & EPOLLERR) != 0;  // an overflowed queue: anything may have changed
    if ((revents & EPOLLIN) != 0)
        for (const hid::HotplugEvent& e : agent.setup_.hotplug->read_events()) {
            if (!concerns_a_mouse(e)) continue;
            devices_changed = true;
            if (e.action == hid::HotplugAction::Remove) {
                agent.restored_.erase(e.path);
                agent.retry_pending_.erase(e.path);
            }
        }
    if ((revents & EPOLLHUP) != 0) {
        agent.log_ << "warning: the device announcements stopped; mice that appear from now on are not restored\n"
                   << std::flush;
        sd_event_source_set_enabled(source, SD_EVENT_OFF);
    }
    if (devices_changed) {
        agent.reconcile();
        agent.read_batteries(battery::Tracker::Scope::Newcomers);
    }
    return 0;
}

int Agent::on_prepare_for_sleep(sd_bus_message* m, void* self, sd_bus_error*) {
    Agent& agent = *static_cast<Agent*>(self);
    int going_to_sleep = 1;
    if (sd_bus_message_read(m, "b", &going_to_sleep) < 0 || going_to_sleep != 0) return 0;
    // The mice lost power with the machine: every one of them appears anew.
    agent.restore_all();
    agent.read_batteries(battery::Tracker::Scope::Newcomers);
    return 0;
}

int Agent::on_battery_timer(sd_event_source*, std::uint64_t, void* self) {
    Agent& agent = *static_cast<Agent*>(self);
    if (auto refreshed = agent.setup_.context->refresh(); !refreshed) {
        agent.arm_battery_timer(true);
        return 0;
    }
    agent.read_batteries(battery::Tracker::Scope::Everyone);
    return 0;
}

int Agent::on_retry_timer(sd_event_source*, std::uint64_t, void* self) {
    Agent& agent = *static_cast<Agent*>(self);
    if (auto refreshed = agent.setup_.context->refresh(); !refreshed) return 0;
    const std::vector<PresentMouse> present = agent.enumerate();
    const std::set<std::string> waiting = std::exchange(agent.retry_pending_, {});
    for (const PresentMouse& mouse : present) {
        if (!waiting.contains(mouse.node.path)) continue;
        std::string why;
        if (!agent.restore_one(mouse, why))
            agent.log_ << fmt::format("{}: error: cannot open {}: {}\n", mouse.model->name, mouse.node.path, why)
                       << std::flush;
        agent.restored_.insert(mouse.node.path);  // once per appearance, failed or not
    }
    return 0;
}

}  // namespace orvik::agent
