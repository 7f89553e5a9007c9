/*
 * Connects the focus follower to the user's profile store and the session's X display. LinksOnFile
 * rereads the application links only when their file's stamp changes, send loads one profile and
 * applies it under the mouse's exchange lock, and follow_focus builds the follower's setup from
 * both, starts it, and publishes its state on the session bus when there is one. follow_focus
 * returns null when there is no store or the follower cannot start. The bus slot is handed to the
 * follower through keep, so it lives as long as the follower.
 */
#include "focus/profile_switch.hpp"

#include <cstdlib>
#include <ostream>
#include <set>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "focus/focus_state.hpp"
#include "focus/session_display.hpp"
#include "focus/x11_focus_source.hpp"
#include "orvik/hid/exchange_lock.hpp"
#include "orvik/settings/held_profile.hpp"
#include "orvik/settings/profiles.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::agent::focus {

namespace {

// The application links, read again only when their file changed: a focus change costs a stat,
// not a read and a parse.
class LinksOnFile {
public:
    LinksOnFile(settings::ProfileStore store, std::ostream& log) : store_(std::move(store)), log_(log) {}

    std::vector<AppLink> links() {
        struct stat now {};
        const bool exists = ::stat(store_.applications_file().c_str(), &now) == 0;
        // Inode, size and modification time together count as a change, so a file replaced by a
        // rename is read again even when its time stays the same. A missing file gives a stamp
        // with exists false, so a file that stays missing is not read again until it appears.
        const Stamp stamp{exists, now.st_ino, now.st_size, now.st_mtim.tv_sec, now.st_mtim.tv_nsec};
        // read_ makes the first call always read, whatever the first stamp looks like.
        if (read_ && stamp == stamp_) return links_;
        stamp_ = stamp;
        read_ = true;
        auto read = store_.read_app_links();
        if (read) {
            links_ = std::move(*read);
        } else {
            // A file that cannot be read leaves no links, so nothing switches until it changes.
            // Each distinct error is warned about once per run.
            links_.clear();
            if (said_.insert(read.error()).second)
                log_ << fmt::format("warning: {}: no profile is switched by the application in front\n", read.error())
                     << std::flush;
        }
        return links_;
    }

private:
    struct Stamp {
        bool exists = false;
        ino_t inode = 0;
        off_t size = 0;
        time_t seconds = 0;
        long nanoseconds = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    settings::ProfileStore store_;
    std::ostream& log_;
    Stamp stamp_;
    bool read_ = false;
    std::vector<AppLink> links_;
    std::set<std::string> said_;
};

ProfileSent send(const settings::ProfileStore& store, const hid::Device& device, const std::string& name) {
    const hid::DeviceModel& model = device.model();
    auto loaded = store.load(hid::id_of(model), name);
    // A profile that cannot be loaded touches nothing and counts as Refused, which the follower
    // treats as an unchanged mouse.
    if (!loaded) return {ProfileSent::Result::Refused, loaded.error()};
    std::vector<std::string> done;
    // Held until the note of what the mouse holds is written: the change is announced when it ends.
    const hid::ExchangeLock held = hid::lock_exchanges(device);
    const settings::ProfileOutcome outcome =
        settings::apply_profile(device, *loaded, [&](const settings::Step& step) { done.push_back(step.done); });
    // The note is written as soon as at least one setting went in, even when a later one failed.
    // Its reason, ApplicationInFront, is what changed_elsewhere skips as the follower's own
    // change.
    if (outcome.applied > 0)
        (void)settings::note_held(hid::id_of(model), {settings::HeldReason::ApplicationInFront, name});
    switch (outcome.result) {
    // The steps' texts are joined with ", ", for example "DPI set to 1600, polling at 1000 Hz".
    // With no steps the text is empty, which the follower logs as "nothing to send".
    case settings::ProfileOutcome::Result::Sent: return {ProfileSent::Result::Sent, fmt::format("{}", fmt::join(done, ", "))};
    case settings::ProfileOutcome::Result::Refused: return {ProfileSent::Result::Refused, outcome.reason};
    case settings::ProfileOutcome::Result::Failed: break;
    }
    return {ProfileSent::Result::Failed, outcome.reason};
}

}  // namespace

std::unique_ptr<FocusFollower> follow_focus(Agent& agent, Restorer remembered, std::ostream& log) {
    auto store = settings::ProfileStore::for_user();
    if (!store) {
        log << fmt::format("warning: {}: no profile is switched by the application in front\n", store.error())
            << std::flush;
        return nullptr;
    }
    auto links = std::make_shared<LinksOnFile>(*store, log);
    const char* own = std::getenv("DISPLAY");
    // DISPLAY is read once here; when it is unset the session display gets no name of its own.
    auto display = std::make_shared<SessionDisplay>(
        agent.session_bus(), own != nullptr ? std::optional<std::string>(own) : std::nullopt,
        [](const std::string& name) { return open_x11_focus_source(name.c_str()); });
    // The first display is opened now. Its error goes into the setup, so start only logs it and
    // keeps looking for a display.
    FollowerSetup setup{
        .source = display->open(),
        .display = display,
        .links = [links] { return links->links(); },
        .send_profile = [store = *store](const hid::Device& device,
                                         const std::string& name) { return send(store, device, name); },
        .restore = std::move(remembered),
        .log = &log,
        .wayland_session = std::getenv("WAYLAND_DISPLAY") != nullptr,
    };
    auto started = FocusFollower::start(agent, std::move(setup));
    if (!started) {
        log << fmt::format("warning: the application in front is not followed: {}\n", started.error()) << std::flush;
        return nullptr;
    }
    std::unique_ptr<FocusFollower> follower = std::move(*started);
    // Without a session bus the agent has said so already; status then cannot ask.
    if (agent.session_bus() != nullptr) {
        if (auto served = serve_focus_state(agent.session_bus(), *follower))
            follower->keep(std::move(*served));
        else
            log << "warning: " << served.error() << ": orvik agent status cannot show the application in front\n"
                << std::flush;
    }
    return follower;
}

}  // namespace orvik::agent::focus
