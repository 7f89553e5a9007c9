// The device connection: opening the mouse, reading its snapshot, seeding the edit values,
// reconnecting, and turning settings-command failures into the status text.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app.hpp"
#include "apply_feedback.hpp"
#include "noted_effects.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/exchange_lock.hpp"
#include "orvik/hid/hotplug.hpp"
#include "orvik/hid/log.hpp"
#include "orvik/hid/model_id.hpp"
#include "orvik/settings/text.hpp"

namespace orvik::gui {

namespace hid = orvik::hid;

namespace {

// The queries' results; a failed query leaves its field at the not-read value.
DeviceSnapshot read_snapshot(const hid::Device& device) {
    const hid::DeviceReadings r = hid::read_device_state(device);
    DeviceSnapshot s;
    s.model_name = std::string(device.model().name);
    s.serial = r.serial ? *r.serial : std::string(UNAVAILABLE);
    s.firmware = r.firmware ? fmt::format("v{}.{}", r.firmware->major, r.firmware->minor) : std::string(UNAVAILABLE);
    if (r.dpi && *r.dpi) {
        s.dpi_x = (*r.dpi)->x;
        s.dpi_y = (*r.dpi)->y;
    }
    if (r.polling_rate && *r.polling_rate) s.polling_rate = (*r.polling_rate)->value_or(0);
    if (r.brightness && *r.brightness) s.brightness = **r.brightness;
    if (r.dpi_stages && *r.dpi_stages) s.dpi_stages = **r.dpi_stages;
    if (r.battery && *r.battery) s.battery = **r.battery;
    if (r.idle_seconds && *r.idle_seconds) s.idle_seconds = **r.idle_seconds;
    return s;
}

void seed_edit_values(ConfiguratorApp& app, const DeviceSnapshot& s, const hid::DeviceModel& model) {
    app.dpi_edit = std::max(app.dpi_edit, s.dpi_x);
    if (s.polling_rate != 0) app.polling_edit = s.polling_rate;
    app.brightness_edit = s.brightness;
    if (s.dpi_stages) {
        app.active_stage_edit = s.dpi_stages->active_stage == 0 ? 1 : s.dpi_stages->active_stage;
        app.stages_edit = s.dpi_stages->stages;
    }
    if (s.battery) app.threshold_edit = s.battery->low_threshold;
    if (s.idle_seconds) app.idle_edit = *s.idle_seconds;
    // The mouse's effect is not read; an effect it cannot show would only be refused, so start
    // from its first one.
    if (model.lighting && !model.lighting->effects.empty() &&
        std::ranges::find(model.lighting->effects, app.effect_edit) == model.lighting->effects.end())
        app.effect_edit = model.lighting->effects.front();
}

constexpr std::string_view HOTPLUG_TARGET = "orvik_gui::hotplug";
constexpr std::string_view CHANGES_TARGET = "orvik_gui::changes";

void log_hotplug(const std::string& text) {
    if (log::enabled(HOTPLUG_TARGET, log::Level::Debug)) log::write(HOTPLUG_TARGET, log::Level::Debug, text);
}

// Whether an added node may be the mouse this window looks for.
bool wanted(const ConfiguratorApp& app, const hid::HotplugEvent& e) {
    if (app.requested) return e.vendor_id == app.requested->vendor_id && e.product_id == app.requested->product_id;
    return e.vendor_id == hid::NORVEL_VENDOR_ID;
}

// Whether the selector's list may change: a Norvel node added, or one of the last enumeration
// removed (a removal carries no ids).
bool norvel_node(const ConfiguratorApp& app, const hid::HotplugEvent& e) {
    if (e.action == hid::HotplugAction::Add) return e.vendor_id == hid::NORVEL_VENDOR_ID;
    if (!app.hid_context) return false;
    return std::ranges::any_of(app.hid_context->devices(), [&](const hid::HidDeviceInfo& record) {
        return record.path == e.path && record.vendor_id == hid::NORVEL_VENDOR_ID;
    });
}

// An attempt as soon as the spacing from the last one allows, with one retry.
void ask_for_attempt(ConfiguratorApp& app) {
    if (!app.announced_attempt) {
        const TimePoint now = app.clock();
        const TimePoint spaced = app.last_attempt + ANNOUNCED_ATTEMPT_SPACING;
        app.announced_attempt = app.last_attempt <= now && spaced > now ? spaced : now;
    }
    app.announced_retry_left = true;
}

// Removal of the open mouse's node drops it as a lost mouse; an addition of a wanted node while
// none is open asks for an attempt. Any number of additions ask for one, spaced from the last.
// Lost announcements may have been any of these: the list is read again, and either an attempt
// follows or the open mouse's node is looked for in it.
void take_announcements(ConfiguratorApp& app, const std::vector<hid::HotplugEvent>& events) {
    const TimePoint taken = MonotonicClock::now();
    for (const hid::HotplugEvent& e : events) {
        if (e.action == hid::HotplugAction::Overflow) {
            log_hotplug(fmt::format("announcements lost, taken at {}", hid::monotonic_stamp(taken)));
            app.present_models_stale = true;
            if (app.device_handle)
                app.open_node_unconfirmed = true;
            else
                ask_for_attempt(app);
            continue;
        }
        if (norvel_node(app, e)) app.present_models_stale = true;
        if (e.action == hid::HotplugAction::Remove) {
            if (!app.device_handle || app.device_handle->path != e.path) continue;
            log_hotplug(fmt::format("removal of the open mouse's node {} taken at {}", e.path,
                                    hid::monotonic_stamp(taken)));
            app.device_handle.reset();
            app.last_error = std::string(DISCONNECTED_TEXT);
            continue;
        }
        if (app.device_handle || !wanted(app, e)) continue;
        log_hotplug(fmt::format("addition of {} {:04x}:{:04x} taken at {}, announced at {}", e.path, e.vendor_id,
                                e.product_id, hid::monotonic_stamp(taken), hid::monotonic_stamp(e.received)));
        ask_for_attempt(app);
    }
}

// A node that was announced but did not open is tried once more shortly after; then the timed
// attempts take over.
void run_announced_attempt(ConfiguratorApp& app) {
    app.announced_attempt.reset();
    app.try_connect();
    if (app.device_handle) {
        app.announced_retry_left = false;
        log_hotplug(fmt::format("connected on an announcement to {}, snapshot read by {}", app.device_handle->path,
                                hid::monotonic_stamp(MonotonicClock::now())));
        return;
    }
    if (app.announced_retry_left) {
        app.announced_retry_left = false;
        app.announced_attempt = app.last_attempt + ANNOUNCED_ATTEMPT_SPACING;
    }
}

// A section after another program changed the mouse: `editing` (its edit differed from what the
// mouse was known to hold) keeps the edit, and when it now differs from what the mouse holds, the
// section says so beside its Apply button.
void note_kept_edit(ConfiguratorApp& app, std::string_view label, bool kept_and_differs, std::string text) {
    if (kept_and_differs) {
        app.held_elsewhere.insert_or_assign(std::string(label), std::move(text));
        return;
    }
    if (const auto found = app.held_elsewhere.find(label); found != app.held_elsewhere.end()) app.held_elsewhere.erase(found);
}

// Each section takes what was read, unless its edit is being made; a value that was not read
// leaves its section alone.
void take_changed_values(ConfiguratorApp& app, const DeviceSnapshot& s, const hid::DeviceModel& model) {
    AppliedValues& a = app.applied;
    if (s.dpi_x != 0) {
        const std::uint16_t y_edit = app.dpi_linked ? app.dpi_edit : app.dpi_y_edit;
        const bool editing = app.dpi_edit != a.dpi_x || y_edit != a.dpi_y;
        a.dpi_x = s.dpi_x;
        a.dpi_y = s.dpi_y;
        if (!editing) {
            app.dpi_edit = s.dpi_x;
            app.dpi_y_edit = s.dpi_y;
        }
        note_kept_edit(app, "Apply DPI", editing && (app.dpi_edit != s.dpi_x || y_edit != s.dpi_y),
                       fmt::format("The mouse now holds {} x {}.", s.dpi_x, s.dpi_y));
    }
    if (s.dpi_stages) {
        const bool editing = app.stages_edit != a.stages || app.active_stage_edit != a.active_stage;
        a.stages = s.dpi_stages->stages;
        a.active_stage = s.dpi_stages->active_stage == 0 ? 1 : s.dpi_stages->active_stage;
        if (!editing) {
            app.stages_edit = a.stages;
            app.active_stage_edit = a.active_stage;
        }
        note_kept_edit(app, "Apply stages",
                       editing && (app.stages_edit != a.stages || app.active_stage_edit != a.active_stage),
                       fmt::format("The mouse now holds {}.", settings::stages_with_active(a.stages, a.active_stage)));
    }
    if (s.polling_rate != 0) {
        const bool editing = app.polling_edit != a.polling;
        a.polling = s.polling_rate;
        if (!editing) app.polling_edit = s.polling_rate;
        note_kept_edit(app, "Apply polling rate", editing && app.polling_edit != s.polling_rate,
                       fmt::format("The mouse now holds {} Hz.", s.polling_rate));
    }
    if (model.lighting && !model.lighting->zones.empty()) {
        // The zone the brightness slider shows: the first one unless another is chosen. The
        // snapshot has the first zone's; another is read on its own.
        const std::size_t zones = model.lighting->zones.size();
        const std::size_t zone = zones > 1 && app.zone_edit < zones ? app.zone_edit : 0;
        std::optional<std::uint8_t> value;
        if (zone == 0)
            value = s.brightness;
        else if (auto read = hid::read_brightness(*app.device_handle, model.lighting->zones[zone]))
            value = *read;
        if (value && zone < a.brightness.size()) {
            const bool editing = a.brightness[zone] != app.brightness_edit;
            a.brightness[zone] = *value;
            if (!editing) app.brightness_edit = *value;
            note_kept_edit(app, "Apply brightness", editing && app.brightness_edit != *value,
                           fmt::format("The mouse now holds {}.", *value));
        }
    }
    if (s.battery) {
        const bool editing = app.threshold_edit != a.threshold;
        a.threshold = s.battery->low_threshold;
        if (!editing) app.threshold_edit = a.threshold;
        note_kept_edit(app, "Apply threshold", editing && app.threshold_edit != a.threshold,
                       fmt::format("The mouse now holds {} %.", a.threshold));
    }
    if (s.idle_seconds) {
        const bool editing = app.idle_edit != a.idle;
        a.idle = *s.idle_seconds;
        if (!editing) app.idle_edit = a.idle;
        note_kept_edit(app, "Apply idle", editing && app.idle_edit != a.idle,
                       fmt::format("The mouse now holds {} s.", a.idle));
    }
}

}  // namespace

void ConfiguratorApp::try_connect() {
    last_attempt = clock();
    if (!hid_context) {
        last_error = std::string(HIDAPI_INIT_FAILED);
        return;
    }

    // A failed enumeration leaves an empty list; the attempt goes on with it.
    refresh_present_models();

    auto outcome = requested ? hid::open_requested_device(*hid_context, hid_context->devices(), *requested)
                             : hid::find_supported_device(*hid_context, hid_context->devices());
    if (!outcome) {
        device_handle.reset();
        if (outcome.error().kind() == hid::ErrorKind::DeviceNotFound) {
            // While a lost mouse stays away its text stays, so the user learns why the pages went.
            if (!last_error || *last_error != DISCONNECTED_TEXT) last_error.reset();
        } else
            last_error = fmt::format("Connect failed: {}", outcome.error().message());
        return;
    }

    last_error.reset();
    status_note.reset();
    log_hotplug(fmt::format("opened {}, first request at {}", outcome->path, hid::monotonic_stamp(MonotonicClock::now())));
    DeviceSnapshot fresh = read_snapshot(*outcome);
    seed_edit_values(*this, fresh, outcome->model());
    snapshot = std::move(fresh);
    // A mouse that was open (Reconnect) is closed only now, after the new one was opened and read.
    device_handle.reset();
    device_handle.emplace(std::move(*outcome));
    remember_connected_values(*this);
    held_elsewhere.clear();
    change_reread_due = false;
    take_noted_effects(*this, false);
}

void ConfiguratorApp::reread_mouse() {
    if (!device_handle) return;
    DeviceSnapshot fresh = read_snapshot(*device_handle);
    seed_edit_values(*this, fresh, device_handle->model());
    snapshot = std::move(fresh);
    remember_connected_values(*this);
    held_elsewhere.clear();
    take_noted_effects(*this, false);
}

bool ConfiguratorApp::reread_after_change() {
    if (!device_handle) return true;
    {
        // Another program's run is not waited for here: its end is announced again.
        const std::optional<hid::ExchangeLock> held = hid::try_lock_exchanges(*device_handle);
        if (!held) return false;
        DeviceSnapshot fresh = read_snapshot(*device_handle);
        take_changed_values(*this, fresh, device_handle->model());
        snapshot = std::move(fresh);
    }
    take_noted_effects(*this, true);
    // A profile used or settings remembered elsewhere: the profile row and the remembered line
    // look again at the next frame.
    profile_row.checked.reset();
    settings_section.remembered_checked.reset();
    if (log::enabled(CHANGES_TARGET, log::Level::Debug))
        log::write(CHANGES_TARGET, log::Level::Debug,
                   fmt::format("read the mouse again after a change: DPI {} x {}; done at {}", snapshot.dpi_x,
                               snapshot.dpi_y, hid::monotonic_stamp(MonotonicClock::now())));
    return true;
}

void ConfiguratorApp::refresh_present_models() {
    if (!hid_context) return;
    const bool listed = hid_context->refresh().has_value();
    present_models = hid::present_models(hid_context->devices());
    present_models_stale = false;
    present_models_time = clock();
    if (open_node_unconfirmed && listed && device_handle) {
        open_node_unconfirmed = false;
        const bool still_there = std::ranges::any_of(hid_context->devices(), [&](const hid::HidDeviceInfo& record) {
            return record.path == device_handle->path;
        });
        if (!still_there) {
            log_hotplug(fmt::format("the open mouse's node {} is gone", device_handle->path));
            device_handle.reset();
            last_error = std::string(DISCONNECTED_TEXT);
        }
    }
}

void ConfiguratorApp::choose_device(const hid::DeviceModel& model) {
    requested = hid::id_of(model);
    requested_in_window = true;
    try_connect();
}

void ConfiguratorApp::connection_tick() {
    const std::vector<hid::HotplugEvent> events = hotplug_inbox.drain();
    if (!events.empty()) take_announcements(*this, events);
    const hid::ChangeBatch changed = change_inbox.drain();
    if (device_handle && (changed.lost || std::ranges::find(changed.models, hid::id_of(device_handle->model())) !=
                                             changed.models.end())) {
        if (log::enabled(CHANGES_TARGET, log::Level::Debug))
            log::write(CHANGES_TARGET, log::Level::Debug,
                       fmt::format("change of the open mouse taken at {}", hid::monotonic_stamp(MonotonicClock::now())));
        change_reread_due = true;
    }
    if (change_reread_due && (!device_handle || reread_after_change())) change_reread_due = false;
    const TimePoint now = clock();
    if (!device_handle) {
        if (announced_attempt && now >= *announced_attempt) {
            run_announced_attempt(*this);
        } else if (now >= last_attempt &&
                   std::chrono::duration_cast<std::chrono::seconds>(now - last_attempt) >= RECONNECT_INTERVAL) {
            try_connect();
        }
    }
    if (device_handle) {
        // Whatever connected it, an announced attempt still waiting has nothing left to do.
        announced_attempt.reset();
        announced_retry_left = false;
    }
    // The selector's list follows the announcements without an exchange with any mouse; an
    // attempt above has already refreshed it.
    if (present_models_stale && (now < present_models_time || now - present_models_time >= ANNOUNCED_ATTEMPT_SPACING))
        refresh_present_models();
}

std::chrono::milliseconds ConfiguratorApp::connection_redraw() const {
    constexpr auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(RECONNECT_INTERVAL);
    if (change_reread_due) return CHANGE_REREAD_RETRY;
    std::optional<TimePoint> due;
    if (!device_handle && announced_attempt) due = announced_attempt;
    if (present_models_stale && (!due || present_models_time + ANNOUNCED_ATTEMPT_SPACING < *due))
        due = present_models_time + ANNOUNCED_ATTEMPT_SPACING;
    if (!due) return interval;
    const auto until = std::chrono::ceil<std::chrono::milliseconds>(*due - clock());
    return std::clamp(until, std::chrono::milliseconds(1), interval);
}

bool ConfiguratorApp::apply_result(std::string_view label, const hid::Result<void>& outcome) {
    if (outcome) return true;
    if (outcome.error().kind() == hid::ErrorKind::Disconnected) {
        device_handle.reset();
        last_error = std::string(DISCONNECTED_TEXT);
    } else {
        last_error = fmt::format("{}: {}", label, outcome.error().message());
    }
    return false;
}

void ConfiguratorApp::create_connection(const HidContextFactory& factory) {
    // A context that cannot be created stays absent; the first attempt reports it.
    if (factory) {
        if (auto context = factory()) hid_context = std::move(*context);
    }
    last_attempt = clock() - RECONNECT_INTERVAL;
    try_connect();
}

}  // namespace orvik::gui
