#include "focus/follower.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>

#include <fmt/format.h>
#include <sys/epoll.h>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/exchange_lock.hpp"
#include "orvik/hid/log.hpp"
#include "orvik/hid/model_id.hpp"
#include "orvik/settings/held_profile.hpp"

namespace orvik::agent::focus {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view LOG_TARGET = "orvik_agent::focus";

std::uint64_t usec_of(Clock::time_point t) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

std::uint64_t usec(std::chrono::milliseconds d) { return static_cast<std::uint64_t>(d.count()) * 1000u; }

std::vector<hid::VidPid> present_models(const std::vector<PresentMouse>& mice) {
    std::vector<hid::VidPid> models;
    for (const PresentMouse& mouse : mice)
        if (std::ranges::find(models, hid::id_of(*mouse.model)) == models.end()) models.push_back(hid::id_of(*mouse.model));
    return models;
}

std::string unavailable_line(const std::string& why) {
    return fmt::format("{}: profiles linked to applications are not switched; the remembered settings stay", why);
}

void debug(const std::string& line) {
    if (log::enabled(LOG_TARGET, log::Level::Debug)) log::write(LOG_TARGET, log::Level::Debug, line);
}

}  // namespace

FocusFollower::FocusFollower(Agent& agent, FollowerSetup setup)
    : agent_(agent), setup_(std::move(setup)), log_(*setup_.log), switcher_(setup_.debounce) {}

FocusFollower::~FocusFollower() = default;

std::expected<std::unique_ptr<FocusFollower>, std::string> FocusFollower::start(Agent& agent, FollowerSetup setup) {
    std::unique_ptr<FocusFollower> follower(new FocusFollower(agent, std::move(setup)));
    FocusFollower& self = *follower;

    sd_event_source* timer = nullptr;
    // Accuracy of 1 µs: the loop's default would let the switch slip by up to a quarter second.
    if (int r = sd_event_add_time(agent.event_loop(), &timer, CLOCK_MONOTONIC, 0, 1, on_timer, &self); r < 0)
        return std::unexpected(fmt::format("cannot make a timer: {}", std::strerror(-r)));
    self.timer_.reset(timer);
    sd_event_source_set_enabled(timer, SD_EVENT_OFF);
    if (int r = sd_event_add_time_relative(agent.event_loop(), &timer, CLOCK_MONOTONIC, 0, 0, on_display_timer, &self);
        r < 0)
        return std::unexpected(fmt::format("cannot make a timer: {}", std::strerror(-r)));
    self.display_timer_.reset(timer);
    sd_event_source_set_enabled(timer, SD_EVENT_OFF);
    agent.on_mouse_changed([&self](hid::VidPid model) { self.changed_elsewhere(model); });

    if (self.setup_.display) self.setup_.display->on_change([&self] { self.display_may_be_back(); });
    if (!self.setup_.source) {
        self.unknown_ = self.setup_.source.error();
        self.say_once(unavailable_line(*self.unknown_), self.setup_.links());
        self.wait_for_display(*self.unknown_);
        return follower;
    }
    if (!self.attach(std::move(*self.setup_.source))) return std::unexpected(*self.unknown_);
    return follower;
}

bool FocusFollower::attach(std::unique_ptr<FocusSource> source) {
    sd_event_source* io = nullptr;
    if (int r = sd_event_add_io(agent_.event_loop(), &io, source->fd(), EPOLLIN, on_readable, this); r < 0) {
        unknown_ = fmt::format("cannot watch the display: {}", std::strerror(-r));
        return false;
    }
    source_ = std::move(source);
    io_.reset(io);
    sd_event_source_set_enabled(display_timer_.get(), SD_EVENT_OFF);
    if (setup_.display) setup_.display->listen(false);
    take(source_->current());
    take_queued();  // what arrived while the display was being read
    return true;
}

void FocusFollower::wait_for_display(const std::string& why) {
    io_.reset();
    source_.reset();
    debug(fmt::format("no display to follow ({}): looked for again", why));
    if (!setup_.display) return;
    sd_event_source_set_time_relative(display_timer_.get(), usec(setup_.display_retry_interval));
    sd_event_source_set_enabled(display_timer_.get(), SD_EVENT_ONESHOT);
    setup_.display->listen(true);
}

void FocusFollower::display_may_be_back() {
    if (source_ || !setup_.display) return;
    auto opened = setup_.display->open();
    if (!opened) {
        unknown_ = opened.error();  // the latest reason, for status; the log said it once
        return;
    }
    const std::string name = (*opened)->name();
    const std::vector<AppLink> links = setup_.links();
    if (!attach(std::move(*opened))) {
        say_once(unavailable_line(*unknown_), links);
        return;
    }
    // A display that goes again is said again.
    said_.clear();
    if (!links.empty()) log_ << fmt::format("following the application in front on {}\n", name) << std::flush;
}

int FocusFollower::on_display_timer(sd_event_source* timer, std::uint64_t, void* self) {
    auto& follower = *static_cast<FocusFollower*>(self);
    follower.display_may_be_back();
    if (follower.source_) return 0;
    sd_event_source_set_time_relative(timer, usec(follower.setup_.display_retry_interval));
    sd_event_source_set_enabled(timer, SD_EVENT_ONESHOT);
    return 0;
}

void FocusFollower::say_once(const std::string& line, const std::vector<AppLink>& links) {
    if (links.empty() || said_.contains(line)) return;
    said_.insert(line);
    log_ << "warning: " << line << '\n' << std::flush;
}

int FocusFollower::on_readable(sd_event_source*, int, std::uint32_t, void* self) {
    auto& follower = *static_cast<FocusFollower*>(self);
    ++follower.figures_.focus_wakes;
    follower.take(follower.source_->read());
    return 0;
}

void FocusFollower::take(const FocusUpdate& update) {
    using Kind = FocusUpdate::Kind;
    if (update.kind == Kind::Unchanged) return;
    changed_at_ = Clock::now();
    if (update.kind == Kind::Moved) {
        front_ = update.front;
        unknown_.reset();
        note_recent(front_);
        // Said once each time such a window takes the focus, never for an empty desktop; a later
        // focus on no X11 window keeps the period going (the X server cannot tell more).
        if (front_) {
            hidden_in_front_ = false;
        } else if (update.hidden_window && !hidden_in_front_) {
            hidden_in_front_ = true;
            if (setup_.wayland_session && !setup_.links().empty())
                log_ << "warning: a Wayland-native window has the focus and the agent cannot tell which application "
                        "it is: the remembered settings stay while such a window is in front; X11 applications (most "
                        "games) still get their profiles\n"
                     << std::flush;
        }
    } else {
        front_.reset();
        hidden_in_front_ = false;
        unknown_ = update.why;
        say_once(unavailable_line(update.why), setup_.links());
        if (update.kind == Kind::Lost) wait_for_display(update.why);
    }
    debug(fmt::format("in front: {} (wake-ups so far: {})", unknown_ ? *unknown_ : describe(front_),
                      agent_.wakeups()));
    focus_moved(changed_at_);
}

void FocusFollower::focus_moved(Clock::time_point now) {
    const ProfileByModel wanted =
        front_ ? wanted_profiles(setup_.links(), front_, present_models(agent_.present_mice())) : ProfileByModel{};
    const std::optional<Clock::time_point> due = switcher_.focus_changed(wanted, now);
    lock_wait_since_.reset();  // a switch still waiting for a mouse gives way to this one
    if (!due) {
        sd_event_source_set_enabled(timer_.get(), SD_EVENT_OFF);
        return;
    }
    sd_event_source_set_time(timer_.get(), usec_of(*due));
    sd_event_source_set_enabled(timer_.get(), SD_EVENT_ONESHOT);
}

int FocusFollower::on_timer(sd_event_source*, std::uint64_t, void* self) {
    auto& follower = *static_cast<FocusFollower*>(self);
    ++follower.figures_.timer_wakes;
    const Clock::time_point now = Clock::now();
    const bool held = follower.keys_hold_the_switch(now);
    // The question's answer may have brought focus changes in with it, which the descriptor no
    // longer shows: they are taken now, and their own deadline replaces this one.
    if (follower.take_queued()) return 0;
    if (held) return 0;
    follower.send_due(now);
    return 0;
}

bool FocusFollower::take_queued() {
    if (!source_) return false;
    const FocusUpdate update = source_->read();
    if (update.kind == FocusUpdate::Kind::Unchanged) return false;
    take(update);
    return true;
}

bool FocusFollower::keys_hold_the_switch(Clock::time_point now) {
    // One question to the display, only when a switch is due.
    if (!source_ || !source_->switching_keys_held()) {
        keys_held_since_.reset();
        return false;
    }
    if (!keys_held_since_) keys_held_since_ = now;
    // A key held for long is part of something else (a game's own use of Alt): the switch goes.
    if (now - *keys_held_since_ >= SWITCHING_KEY_LIMIT) return false;
    sd_event_source_set_time(timer_.get(), usec_of(now + SWITCHING_KEY_POLL));
    sd_event_source_set_enabled(timer_.get(), SD_EVENT_ONESHOT);
    return true;
}

void FocusFollower::note_recent(const Front& front) {
    if (!front) return;
    const std::string name = link_name(*front);
    if (name.empty()) return;
    std::erase(recent_, name);
    recent_.insert(recent_.begin(), name);
    if (recent_.size() > RECENT_APPS) recent_.resize(RECENT_APPS);
}

std::string FocusFollower::front_text() const {
    if (!front_ && hidden_in_front_ && setup_.wayland_session)
        return "a Wayland-native window (which application cannot be known)";
    return describe(front_);
}

void FocusFollower::send_due(Clock::time_point now) {
    const std::vector<Switcher::Switch> due = switcher_.take_due(now);
    std::vector<std::pair<hid::VidPid, std::string>> waiting;  // models whose mice another program holds
    bool sent = false;
    for (const Switcher::Switch& change : due) {
        std::string busy;
        if (switch_model(change, busy))
            sent = true;
        else
            waiting.emplace_back(change.model, std::move(busy));
    }
    if (waiting.empty()) {
        lock_wait_since_.reset();
    } else if (!lock_wait_since_) {
        lock_wait_since_ = now;
        debug(fmt::format("another program holds {}: the switch is tried again", waiting.front().second));
    }
    if (lock_wait_since_ && now - *lock_wait_since_ >= setup_.lock_wait_limit) {
        // Whoever holds it is stuck (a stopped program): the switch waits for the next focus change.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(setup_.lock_wait_limit).count();
        for (const auto& [model, path] : waiting) {
            const hid::DeviceModel* entry = hid::find_model(model.vendor_id, model.product_id);
            const std::optional<std::string> profile = switcher_.wanted(model);
            log_ << fmt::format("warning: {}: another program has held {} for {} s: {} not sent ({} in front)\n",
                                entry != nullptr ? entry->name : hid::to_string(model), path, seconds,
                                profile ? "profile " + *profile : std::string("the remembered settings"),
                                describe(front_))
                 << std::flush;
        }
        lock_wait_since_.reset();
    } else if (!waiting.empty()) {
        // Never waits: the loop goes on answering the bus and signals, and tries again shortly. A
        // focus change meanwhile sets its own deadline, so the newest one wins.
        switcher_.retry_at(now + setup_.lock_retry_interval);
        sd_event_source_set_time(timer_.get(), usec_of(now + setup_.lock_retry_interval));
        sd_event_source_set_enabled(timer_.get(), SD_EVENT_ONESHOT);
    }
    if (!sent) return;
    figures_.last_switch = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - changed_at_);
    debug(fmt::format("switched {:.1f} ms after the focus change", figures_.last_switch.count() / 1000.0));
}

bool FocusFollower::switch_model(const Switcher::Switch& change, std::string& busy) {
    // Every mouse of the model is opened and locked first: either all of them switch or none, so
    // that a retry never finds some on the new profile and some on the old.
    struct Held {
        const PresentMouse* mouse;
        hid::Device device;
        hid::ExchangeLock lock;
    };
    const std::vector<PresentMouse> mice = agent_.present_mice();
    std::vector<Held> held;
    bool present = false;
    for (const PresentMouse& mouse : mice) {
        if (hid::id_of(*mouse.model) != change.model) continue;
        present = true;
        auto device = hid::open_control_node(agent_.hid_context(), mouse);
        if (!device) {
            log_ << fmt::format("{}: error: cannot open {}: {}\n", mouse.model->name, mouse.node.path, device.error().message())
                 << std::flush;
            continue;
        }
        std::optional<hid::ExchangeLock> lock = hid::try_lock_exchanges(*device);
        if (!lock) {
            busy = mouse.node.path;
            return false;  // the ones already held are let go
        }
        held.push_back({&mouse, std::move(*device), std::move(*lock)});
    }
    bool sent = false;
    for (Held& mouse : held) {
        if (change.profile) {
            sent = send_profile(mouse.device, *change.profile, log_) || sent;
        } else if (agent_.has_remembered(*mouse.mouse->model)) {
            log_ << fmt::format("{}: remembered settings back ({} in front)\n", mouse.mouse->model->name, describe(front_))
                 << std::flush;
            setup_.restore(mouse.device, log_);
            sent = true;
        } else {
            log_ << fmt::format("{}: no remembered settings to put back: profile {} stays\n", mouse.mouse->model->name,
                                switcher_.held(change.model).value_or(""))
                 << std::flush;
        }
    }
    // A profile that could not be sent at all leaves the mice as they were; a failed return to the
    // remembered settings is not tried again on every focus change.
    if (change.profile && (!sent || !present)) return true;
    switcher_.holds(change.model, change.profile);
    if (sent) tell_others(change.model);
    return true;
}

void FocusFollower::mouse_restored(const hid::Device& device, std::ostream& log) {
    const hid::VidPid model = hid::id_of(device.model());
    const ProfileByModel wanted = wanted_profiles(setup_.links(), front_, {model});
    const auto profile = wanted.find(model);
    if (profile == wanted.end()) return;
    if (!send_profile(device, profile->second, log)) return;
    switcher_.holds(model, profile->second);
    tell_others(model);
}

void FocusFollower::tell_others(hid::VidPid model) {
    telling_ = true;
    agent_.mouse_changed(model);
    telling_ = false;
}

void FocusFollower::changed_elsewhere(hid::VidPid model) {
    if (telling_) return;  // the follower's own switch
    // A choice by hand or a restore put the remembered settings on the mice (a profile chosen by
    // hand is made the remembered settings): the next focus change starts from them.
    const std::optional<settings::HeldProfile> held = settings::read_held(model);
    if (held && held->reason != settings::HeldReason::ApplicationInFront) mouse_holds(model, std::nullopt);
}

bool FocusFollower::send_profile(const hid::Device& device, const std::string& profile, std::ostream& log) {
    const ProfileSent sent = setup_.send_profile(device, profile);
    const std::string_view model = device.model().name;
    const std::string what = fmt::format("profile {} for {}", profile, describe(front_));
    switch (sent.result) {
    case ProfileSent::Result::Sent:
        log << fmt::format("{}: {}: {}\n", model, what, sent.text.empty() ? "nothing to send" : sent.text);
        break;
    case ProfileSent::Result::Refused: log << fmt::format("{}: {} not sent: {}\n", model, what, sent.text); break;
    case ProfileSent::Result::Failed: log << fmt::format("{}: error: {}: {}\n", model, what, sent.text); break;
    }
    log << std::flush;
    return sent.result != ProfileSent::Result::Refused;
}

}  // namespace orvik::agent::focus
