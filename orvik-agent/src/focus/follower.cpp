#include "focus/follower.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>

#include <fmt/format.h>
#include <sys/epoll.h>

#include "orvik/hid/log.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::agent::focus {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view LOG_TARGET = "orvik_agent::focus";

std::uint64_t usec_of(Clock::time_point t) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}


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

    if (!self.setup_.source) {
        self.unknown_ = self.setup_.source.error();
        self.say_once(unavailable_line(*self.unknown_), self.setup_.links());
        return follower;
    }
    self.source_ = std::move(*self.setup_.source);
    sd_event_source* io = nullptr;
    if (int r = sd_event_add_io(agent.event_loop(), &io, self.source_->fd(), EPOLLIN, on_readable, &self); r < 0)
        return std::unexpected(fmt::format("cannot watch the display: {}", std::strerror(-r)));
    self.io_.reset(io);
    self.take(self.source_->current());
    return follower;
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
        if (!front_ && setup_.wayland_session)
            say_once("a Wayland-native window has the focus and the agent cannot tell which application it is: the "
                     "remembered settings stay while such a window is in front; X11 applications (most games) still "
                     "get their profiles",
                     setup_.links());
    } else {
        front_.reset();
        unknown_ = update.why;
        say_once(unavailable_line(update.why), setup_.links());
        if (update.kind == Kind::Lost) io_.reset();
    }
    debug(fmt::format("in front: {} (wake-ups so far: {})", unknown_ ? *unknown_ : describe(front_),
                      agent_.wakeups()));
    focus_moved(changed_at_);
}

void FocusFollower::focus_moved(Clock::time_point now) {
    const ProfileByModel wanted =
        front_ ? wanted_profiles(setup_.links(), front_, present_models(agent_.present_mice())) : ProfileByModel{};
    const std::optional<Clock::time_point> due = switcher_.focus_changed(wanted, now);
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
    follower.send_due(Clock::now());
    return 0;
}

void FocusFollower::send_due(Clock::time_point now) {
    const std::vector<Switcher::Switch> due = switcher_.take_due(now);
    for (const Switcher::Switch& change : due) switch_model(change);
    if (due.empty()) return;
    figures_.last_switch = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - changed_at_);
    debug(fmt::format("switched {:.1f} ms after the focus change", figures_.last_switch.count() / 1000.0));
}

void FocusFollower::switch_model(const Switcher::Switch& change) {
    bool sent = false;
    bool present = false;
    for (const PresentMouse& mouse : agent_.present_mice()) {
        if (hid::id_of(*mouse.model) != change.model) continue;
        present = true;
        auto device = hid::open_control_node(agent_.hid_context(), mouse);
        if (!device) {
            log_ << fmt::format("{}: error: cannot open {}: {}\n", mouse.model->name, mouse.node.path, device.error().message())
                 << std::flush;
            continue;
        }
        if (change.profile) {
            sent = send_profile(*device, *change.profile, log_) || sent;
        } else if (agent_.has_remembered(*mouse.model)) {
            log_ << fmt::format("{}: remembered settings back ({} in front)\n", mouse.model->name, describe(front_))
                 << std::flush;
            setup_.restore(*device, log_);
            sent = true;
        } else {
            log_ << fmt::format("{}: no remembered settings to put back: profile {} stays\n", mouse.model->name,
                                switcher_.held(change.model).value_or(""))
                 << std::flush;
        }
    }
    // A profile that could not be sent at all leaves the mice as they were; a failed return to the
    // remembered settings is not tried again on every focus change.
    if (change.profile && !sent) return;
    if (!present && change.profile) return;
    switcher_.holds(change.model, change.profile);
}

void FocusFollower::mouse_restored(const hid::Device& device, std::ostream& log) {
    const hid::VidPid model = hid::id_of(device.model());
    const ProfileByModel wanted = wanted_profiles(setup_.links(), front_, {model});
    const auto profile = wanted.find(model);
    if (profile == wanted.end()) return;
    if (send_profile(device, profile->second, log)) switcher_.holds(model, profile->second);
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
