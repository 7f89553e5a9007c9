#include "agent/tray_link.hpp"

#include <algorithm>
#include <utility>
#include <ostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orvik/battery/reading.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/hid/exchange_lock.hpp"
#include "orvik/settings/held_profile.hpp"
#include "orvik/settings/text.hpp"
#include "stages.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::agent {

namespace {

std::string stage_text(const hid::DpiStage& stage) {
    return stage.x == stage.y ? fmt::format("{} DPI", stage.x) : fmt::format("{}:{} DPI", stage.x, stage.y);
}

}  // namespace

TrayLink::TrayLink(Agent& agent, std::ostream& log) : agent_(agent), log_(log) {}

TrayLink::~TrayLink() = default;

std::vector<std::string> TrayLink::window_command(const std::string& program,
                                                  const std::vector<hid::VidPid>& simulated_models) {
    std::vector<std::string> command{program};
    // A window for the simulated bus shows the same mice as the agent.
    if (!simulated_models.empty()) {
        std::vector<std::string> models;
        for (const hid::VidPid& model : simulated_models) models.push_back(hid::to_string(model));
        command.push_back(fmt::format("--simulate={}", fmt::join(models, ",")));
    }
    return command;
}

std::unique_ptr<TrayLink> TrayLink::start(Agent& agent, std::ostream& log,
                                          const std::vector<hid::VidPid>& simulated_models) {
    // Without a session bus the agent has said so already.
    if (agent.session_bus() == nullptr) return nullptr;
    std::unique_ptr<TrayLink> link(new TrayLink(agent, log));
    TrayLink* self = link.get();
    const auto log_line = [&log](std::string_view line) { log << line << '\n' << std::flush; };
    // An installed window is started by the session bus, with the session's display environment;
    // a build's own window, or one for the simulated bus, by the agent.
    const tray::WindowProgram window = tray::find_window_program();
    link->opener_ = std::make_unique<tray::WindowOpener>(agent.session_bus(),
                                                         window_command(window.path, simulated_models), log_line,
                                                         /*bus_activation=*/window.installed && simulated_models.empty());
    auto started = tray::Tray::start(
        agent.session_bus(),
        tray::Callbacks{
            .activate = [self] { self->opener_->open(); },
            .choose_stage = [self](const std::string& path, std::size_t stage) { self->choose_stage(path, stage); },
            .restore = [self](const std::string& path) { self->restore(path); },
            .quit = [&agent] { agent.quit(); },
            .log = log_line,
            .about_to_show = [self](const std::vector<std::string>& paths) { self->reread_stages_soon(paths); },
            .use_profile = [self](const std::string& path, const std::string& profile) {
                self->use_profile(path, profile);
            },
            .link_application =
                [self](const std::string& path, const std::string& profile, const std::string& application) {
                    self->link_application(path, profile, application);
                },
        });
    if (!started) {
        log << fmt::format("warning: no tray icon: {}\n", started.error()) << std::flush;
        return nullptr;
    }
    link->tray_ = std::move(*started);
    if (auto profiles = settings::ProfileStore::for_user()) link->profiles_ = std::move(*profiles);
    // Every reading the agent makes (at start, when a mouse appears, after a resume, on the battery
    // timer) ends with this; the stage tables are read at the same moments.
    agent.on_readings([self] { self->refresh(true); });
    // A switch by the application in front, or another program's change: the check follows.
    agent.on_mouse_changed([self](hid::VidPid) { self->refresh(false); });
    link->refresh(true);
    return link;
}

void TrayLink::refresh(bool reread_stages) {
    mice_ = agent_.present_mice();
    std::erase_if(stages_, [this](const auto& entry) { return present(entry.first) == nullptr; });
    if (reread_stages)
        for (const PresentMouse& mouse : mice_) read_stages_of(mouse);
    tray_->update(views());
}

void TrayLink::read_stages_of(const PresentMouse& mouse) {
    if (!mouse.model->dpi || mouse.model->dpi->max_stages == 0) return;
    auto device = hid::open_control_node(agent_.hid_context(), mouse);
    // The icon never waits on another program's hold of the mouse: it keeps what it knew.
    const auto held = device ? hid::try_lock_exchanges(*device) : std::nullopt;
    if (device && !held) return;
    stages_[mouse.node.path] = device ? tray::read_stages(*device) : std::nullopt;
    stages_read_at_[mouse.node.path] = std::chrono::steady_clock::now();
}

void TrayLink::reread_stages_soon(const std::vector<std::string>& paths) {
    const auto now = std::chrono::steady_clock::now();
    for (const std::string& path : paths) {
        const PresentMouse* mouse = present(path);
        if (mouse == nullptr || !mouse->model->dpi || mouse->model->dpi->max_stages == 0) continue;
        if (const auto read = stages_read_at_.find(path); read != stages_read_at_.end() && now - read->second < STAGE_REREAD_GAP)
            continue;
        reread_pending_.insert(path);
    }
    // Deferred to the loop's next turn: the panel's answer is on its way before the mouse is asked.
    // Even with no table to read, the view is built again for profiles saved since.
    if (reread_source_) {
        sd_event_source_set_enabled(reread_source_.get(), SD_EVENT_ONESHOT);
        return;
    }
    sd_event_source* source = nullptr;
    if (sd_event_add_defer(agent_.event_loop(), &source, on_reread, this) >= 0) reread_source_.reset(source);
}

int TrayLink::on_reread(sd_event_source*, void* userdata) {
    TrayLink& self = *static_cast<TrayLink*>(userdata);
    const std::set<std::string> paths = std::exchange(self.reread_pending_, {});
    for (const std::string& path : paths)
        if (const PresentMouse* mouse = self.present(path)) self.read_stages_of(*mouse);
    // Signals go out only where a table or the profiles changed.
    self.refresh(false);
    return 0;
}

std::vector<tray::MouseView> TrayLink::views() {
    std::vector<tray::MouseView> views;
    for (const PresentMouse& mouse : mice_) {
        tray::MouseView view{
            .id = mouse.node.path, .name = std::string(mouse.model->name), .battery = {}, .stages = {}};
        if (mouse.model->battery_txn_id) {
            const battery::Reading* reading = agent_.battery_reading(mouse.node.path);
            if (reading != nullptr && reading->state == battery::Reading::State::Read)
                view.battery = tray::BatteryView{true, reading->status};
            else if (reading != nullptr && reading->state == battery::Reading::State::NoAnswer)
                view.battery = tray::BatteryView{false, {}};
        }
        if (const auto found = stages_.find(mouse.node.path); found != stages_.end()) view.stages = found->second;
        view.has_remembered = agent_.has_remembered(*mouse.model);
        if (profiles_) {
            const hid::VidPid model = hid::id_of(*mouse.model);
            if (auto names = profiles_->list(model)) view.profiles = std::move(*names);
            // What the mouse holds now, whoever put it there (the follower, a hand choice, a restore).
            if (!view.profiles.empty())
                if (auto on_mouse = settings::profile_on_mouse(*profiles_, model)) view.profile_in_use = on_mouse->profile;
            if (!view.profiles.empty() && last_in_front_) view.link_application = last_in_front_();
        }
        views.push_back(std::move(view));
    }
    return views;
}

const PresentMouse* TrayLink::present(const std::string& path) const {
    const auto found = std::ranges::find_if(mice_, [&](const PresentMouse& m) { return m.node.path == path; });
    return found == mice_.end() ? nullptr : &*found;
}

void TrayLink::choose_stage(const std::string& path, std::size_t stage) {
    const PresentMouse* mouse = present(path);
    if (mouse == nullptr) return;  // gone since the menu was drawn
    auto device = hid::open_control_node(agent_.hid_context(), *mouse);
    if (!device) {
        log_ << fmt::format("{}: error: cannot open {}: {}\n", mouse->model->name, path, device.error().message()) << std::flush;
        return;
    }
    const auto held = hid::try_lock_exchanges(*device);
    if (!held) {
        log_ << fmt::format("warning: {}: another program is using the mouse: stage {} not chosen\n",
                            mouse->model->name, stage + 1)
             << std::flush;
        return;
    }
    if (auto chosen = tray::choose_stage(*device, stage); !chosen)
        log_ << fmt::format("{}: error: stage {} not chosen: {}\n", mouse->model->name, stage + 1,
                            chosen.error().message())
             << std::flush;
    // What the mouse holds now, whether the choice went through or not.
    stages_[path] = tray::read_stages(*device);
    stages_read_at_[path] = std::chrono::steady_clock::now();
    if (const auto& now = stages_[path]; now && now->active == stage && stage < now->stages.size())
        log_ << fmt::format("{}: stage {} ({}) chosen from the tray menu\n", mouse->model->name, stage + 1,
                            stage_text(now->stages[stage]))
             << std::flush;
    refresh(false);
}

void TrayLink::use_profile(const std::string& path, const std::string& profile) {
    const PresentMouse* mouse = present(path);
    if (mouse == nullptr || !profiles_) return;  // gone since the menu was drawn
    const std::string_view name = mouse->model->name;
    const std::string shown = settings::printable(profile);
    auto device = hid::open_control_node(agent_.hid_context(), *mouse);
    if (!device) {
        log_ << fmt::format("{}: error: cannot open {}: {}\n", name, path, device.error().message()) << std::flush;
        return;
    }
    const auto held = hid::try_lock_exchanges(*device);
    if (!held) {
        log_ << fmt::format("warning: {}: another program is using the mouse: profile {} not used\n", name, shown)
             << std::flush;
        return;
    }
    // The same as `orvik profile use`: sent, then the model's remembered settings and profile in use.
    std::vector<std::string> sent;
    const settings::ProfileOutcome outcome = settings::use_profile(
        *device, *profiles_, profile, [&](const settings::Step& step) { sent.push_back(step.done); });
    for (const std::string& failure : outcome.note_failures) log_ << fmt::format("warning: {}: {}\n", name, failure);
    switch (outcome.result) {
    case settings::ProfileOutcome::Result::Sent:
        log_ << fmt::format("{}: profile {} used from the tray menu: {}\n", name, shown,
                            sent.empty() ? std::string("nothing to send") : fmt::format("{}", fmt::join(sent, ", ")));
        break;
    case settings::ProfileOutcome::Result::Refused:
        log_ << fmt::format("{}: error: profile {} not used: {}; nothing was sent\n", name, shown,
                            settings::printable(outcome.reason));
        break;
    case settings::ProfileOutcome::Result::Failed:
        log_ << fmt::format("{}: error: profile {} only partly used: {}\n", name, shown,
                            settings::printable(outcome.reason));
        break;
    }
    log_ << std::flush;
    // The mouse's stages may be the profile's now, and the check moves to them.
    if (mouse->model->dpi && mouse->model->dpi->max_stages > 0) {
        stages_[path] = tray::read_stages(*device);
        stages_read_at_[path] = std::chrono::steady_clock::now();
    }
    const hid::VidPid model = hid::id_of(*mouse->model);
    refresh(false);  // `mouse` points into the list built again here
    // The focus follower learns of the choice.
    if (outcome.applied > 0) agent_.mouse_changed(model);
}

void TrayLink::link_application(const std::string& path, const std::string& profile, const std::string& application) {
    const PresentMouse* mouse = present(path);
    if (mouse == nullptr || !profiles_) return;  // gone since the menu was drawn
    const std::string_view name = mouse->model->name;
    const auto added = profiles_->add_app(hid::id_of(*mouse->model), profile, application);
    if (!added)
        log_ << fmt::format("{}: error: {} not linked to profile {}: {}\n", name, settings::printable(application),
                            settings::printable(profile), settings::printable(added.error()));
    else if (!*added)
        log_ << fmt::format("{}: {} was linked to profile {} already\n", name, settings::printable(application),
                            settings::printable(profile));
    else
        log_ << fmt::format("{}: {} linked to profile {} from the tray menu: the profile follows it while it is in front\n",
                            name, settings::printable(application), settings::printable(profile));
    log_ << std::flush;
}

void TrayLink::restore(const std::string& path) {
    const PresentMouse* mouse = present(path);
    if (mouse == nullptr) return;
    // The restore says what it sent in a line of its own.
    log_ << fmt::format("{}: restore of the remembered settings chosen from the tray menu\n", mouse->model->name) << std::flush;
    const hid::VidPid model = hid::id_of(*mouse->model);
    agent_.restore_mouse(path);
    agent_.mouse_changed(model);
    refresh(true);
}

}  // namespace orvik::agent
