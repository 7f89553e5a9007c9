/*
 * Keeps what each model's mice hold and what the latest focus wants, and derives the pending
 * switches from their difference whenever asked, so nothing stale is ever queued. focus_changed
 * sets or clears the deadline, take_due hands out the switches once it passes, and holds() records
 * what the caller then sent.
 */
#include "focus/switcher.hpp"

#include <algorithm>

namespace orvik::agent::focus {

std::vector<Switcher::Switch> Switcher::differences() const {
    std::vector<Switch> switches;
    for (const auto& [model, profile] : wanted_) {
        const auto held = held_.find(model);
        if (held == held_.end() || held->second != profile) switches.push_back({model, profile});
    }
    // Only models switched away from their remembered settings go back to them.
    for (const auto& [model, profile] : held_)
        if (!wanted_.contains(model)) switches.push_back({model, std::nullopt});
    return switches;
}

std::optional<Switcher::TimePoint> Switcher::focus_changed(ProfileByModel wanted, TimePoint now) {
    wanted_ = std::move(wanted);
    if (differences().empty()) {
        deadline_.reset();
        run_start_.reset();
        return std::nullopt;
    }
    if (!run_start_) run_start_ = now;
    // With the defaults (30ms, 90ms), changes at 0, 25, 50 and 75ms move the deadline to 30, 55,
    // 80 and then min(105, 90) = 90ms.
    deadline_ = std::min(now + debounce_, *run_start_ + longest_wait_);
    return deadline_;
}

// The switches are worked out here, not at focus_changed, so they follow the latest wanted_.
// Resetting run_start_ makes the next change begin a new run.
std::vector<Switcher::Switch> Switcher::take_due(TimePoint now) {
    if (!deadline_ || now < *deadline_) return {};
    deadline_.reset();
    run_start_.reset();
    return differences();
}

void Switcher::retry_at(TimePoint at) {
    // Nothing is retried once what is held already matches the latest wish.
    if (differences().empty()) return;
    deadline_ = at;
}

void Switcher::holds(hid::VidPid model, std::optional<std::string> profile) {
    if (profile)
        held_.insert_or_assign(model, std::move(*profile));
    else
        held_.erase(model);
}

std::optional<std::string> Switcher::held(hid::VidPid model) const {
    const auto found = held_.find(model);
    return found == held_.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::string> Switcher::wanted(hid::VidPid model) const {
    const auto found = wanted_.find(model);
    return found == wanted_.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace orvik::agent::focus
