/*
 * Draws the Overview's profile row and runs its actions against the user's profile store. Choosing
 * a listed profile uses it on the mouse, the name field saves the mouse's settings under a name,
 * and Delete removes the shown profile. All state lives in app.profile_row, and look_at_profiles
 * refreshes its cached names and in-use profile at most once per AGENT_CHECK_INTERVAL for the same
 * model, or at once after each action. The flags naming, confirming_replace and confirming_delete
 * decide which prompt draw_profile_row shows under the row; Save as and Delete each clear the
 * other prompts' flags. Each action's outcome reaches the status line through show.
 */
#include "profile_row.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app.hpp"
#include "orvik/settings/effect_note.hpp"
#include "orvik/settings/profiles.hpp"
#include "orvik/settings/transfer.hpp"
#include "settings_section.hpp"
#include "ui.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::gui {

namespace hid = orvik::hid;

namespace {

constexpr float NAME_FIELD_WIDTH = 200;
constexpr float MIN_CHOICE_WIDTH = 140;
constexpr float MAX_CHOICE_WIDTH = 260;
constexpr std::string_view NO_PROFILE = "No profile chosen";
constexpr std::string_view NO_PROFILES = "No profiles yet";

TransferOutcome failed(std::string text) { return TransferOutcome{.done = false, .text = std::move(text)}; }

TransferOutcome done(std::string text) { return TransferOutcome{.done = true, .text = std::move(text)}; }

// A profile action's outcome takes the place of any earlier note.
void show(ConfiguratorApp& app, const TransferOutcome& outcome) {
    // A lost-mouse outcome leaves the earlier note in place; any other outcome clears it before
    // being reported.
    if (!outcome.lost) app.status_note.reset();
    report(app, outcome);
}

// Looked at again after a while, for another model, and after each action here.
void look_at_profiles(ConfiguratorApp& app, bool now) {
    ProfileRowState& p = app.profile_row;
    const hid::DeviceModel* model = app.connected_model();
    const auto at = std::chrono::steady_clock::now();
    // The store is skipped unless the look is forced, the model changed, nothing was looked at
    // yet, or the interval has passed since the last look.
    if (!now && p.checked_model == model && p.checked && at - *p.checked < AGENT_CHECK_INTERVAL) return;
    // A shown name belongs to the previous model's list, so it is dropped.
    if (p.checked_model != model) p.shown.reset();
    p.checked_model = model;
    p.checked = at;
    // The list is cleared before reading, so a missing store or a failed list leaves no names and
    // no profile in use rather than the old values.
    p.names.clear();
    p.in_use.reset();
    if (model == nullptr) return;
    auto store = settings::ProfileStore::for_user();
    if (!store) return;
    if (auto names = store->list(hid::id_of(*model))) p.names = std::move(*names);
    p.in_use = store->profile_in_use(hid::id_of(*model));
    // A shown profile that is no longer listed, for example one deleted elsewhere, is dropped so
    // the choice falls back to the one in use.
    if (p.shown && std::ranges::find(p.names, *p.shown) == p.names.end()) p.shown.reset();
}

void use(ConfiguratorApp& app, const std::string& name) {
    const hid::Device& device = *app.device_handle;
    auto store = settings::ProfileStore::for_user();
    // Without a store nothing is sent and the shown profile stays as it was.
    if (!store) return show(app, failed(fmt::format("cannot use the profile: {}", store.error())));
    // Shown as chosen even when refused, so that Delete can remove a profile that cannot be used;
    // the list marks the one in use.
    app.profile_row.shown = name;
    const settings::ProfileOutcome outcome = settings::use_profile(device, *store, name, [](const settings::Step&) {});
    using Result = settings::ProfileOutcome::Result;
    // A disconnect becomes a lost outcome with empty text instead of a failure message.
    if (outcome.failure && outcome.failure->kind() == hid::ErrorKind::Disconnected)
        return show(app, TransferOutcome{.lost = true, .text = {}});
    if (outcome.result == Result::Sent) {
        show(app, done(fmt::format("Profile \"{}\" in use: {} setting{} sent, and remembered", name, outcome.applied,
                                     outcome.applied == 1 ? "" : "s")));
    } else {
        show(app, failed(outcome.result == Result::Refused
                               ? fmt::format("profile \"{}\": {}; nothing was sent", name, outcome.reason)
                               : fmt::format("profile \"{}\": {}", name, outcome.reason)));
    }
    // The pages and the remembered line show what the mouse holds now.
    if (outcome.applied > 0) app.reread_mouse();
    app.settings_section.remembered_checked.reset();
}

// The mouse's settings (with the effects orvik last sent) as the profile `name`.
TransferOutcome save_as(ConfiguratorApp& app, const std::string& name) {
    // The name is checked before the store is opened or the mouse is read.
    if (auto valid = settings::check_profile_name(name); !valid) return failed(valid.error());
    auto store = settings::ProfileStore::for_user();
    if (!store) return failed(fmt::format("cannot save the profile: {}", store.error()));
    // All the readings under one hold of the mouse: no other program's change comes in between.
    auto saved = settings::read_settings(*app.device_handle);
    if (!saved) return failed(fmt::format("{}; no profile was saved", saved.error()));
    // Looked up in the cached list before saving, so the message can say "replaced" or "saved".
    const bool replaced = std::ranges::find(app.profile_row.names, name) != app.profile_row.names.end();
    if (auto written = store->save(name, saved->settings); !written) return failed(written.error());
    // The noted-effects line is appended only when it is non-empty, as "; " followed by that line.
    const std::string noted = settings::noted_effects_line(saved->noted);
    app.profile_row.shown = name;
    return done(fmt::format("Profile \"{}\" {}{}", name, replaced ? "replaced" : "saved",
                            noted.empty() ? "" : "; " + noted));
}

TransferOutcome remove(ConfiguratorApp& app, const std::string& name) {
    auto store = settings::ProfileStore::for_user();
    if (!store) return failed(fmt::format("cannot delete the profile: {}", store.error()));
    if (auto removed = store->remove(hid::id_of(app.device_handle->model()), name); !removed)
        return failed(removed.error());
    app.profile_row.shown.reset();
    return done(fmt::format("Profile \"{}\" deleted", name));
}

void choice(ConfiguratorApp& app) {
    ProfileRowState& p = app.profile_row;
    // Copies: using a profile looks at the list again.
    const std::optional<std::string> shown = p.shown ? p.shown : p.in_use;
    const std::vector<std::string> names = p.names;
    const std::optional<std::string> in_use = p.in_use;
    float width = MIN_CHOICE_WIDTH;
    for (const std::string& name : names) width = std::max(width, ui::combo_width(name));
    const ui::Disabled none(names.empty());
    // An empty list shows NO_PROFILES even if a name is shown; otherwise the shown name, or
    // NO_PROFILE when there is none.
    const std::string_view preview = names.empty() ? NO_PROFILES : shown ? std::string_view(*shown) : NO_PROFILE;
    // The width is clamped: a widest name of 300 gives 260, and names all narrower than 140 give
    // 140.
    ui::Combo combo("profile_choice", preview, std::min(width, MAX_CHOICE_WIDTH));
    if (!combo.open()) return;
    std::optional<std::string> picked;
    for (const std::string& name : names) {
        // The "##name" suffix keeps the item's ID the bare name, so adding "(in use)" does not
        // change its identity.
        const std::string label = name == in_use ? fmt::format("{} (in use)##{}", name, name) : name + "##" + name;
        if (combo.choice(label, shown == name)) picked = name;
    }
    if (picked && app.device_handle) {
        use(app, *picked);
        // Using a profile can change which profile is in use, so the list is looked at again at
        // once.
        look_at_profiles(app, true);
    }
}

// Saves under the typed name; a refused name keeps the field open, the reason in the status line.
void save_typed_name(ConfiguratorApp& app) {
    ProfileRowState& p = app.profile_row;
    // p.name is a zero-filled char array, so the string ends at the first NUL the field left.
    const TransferOutcome saved = save_as(app, std::string(p.name.data()));
    show(app, saved);
    if (saved.done) {
        p.naming = false;
        // Zeroing the array leaves the field empty the next time it is opened.
        p.name.fill('\0');
    } else {
        p.name_refused = true;  // the keys go back to the field
    }
    look_at_profiles(app, true);
}

void name_field(ConfiguratorApp& app) {
    ProfileRowState& p = app.profile_row;
    ui::Row row(ui::RowKind::Wrapping);
    ui::hint("Profile name:");
    const bool entered =
        ui::text_field("profile_name", p.name.data(), p.name.size(), NAME_FIELD_WIDTH, std::exchange(p.name_refused, false));
    const bool pressed = ui::button("Save##profile_name");
    if ((entered || pressed) && app.device_handle) {
        // An existing profile is replaced only once that is confirmed, as a delete is.
        if (std::ranges::find(p.names, std::string(p.name.data())) != p.names.end())
            p.confirming_replace = true;
        else
            save_typed_name(app);
        // Returning here skips drawing Cancel for this frame.
        return;
    }
    if (ui::button("Cancel##profile_name")) p.naming = false;
}

void replace_confirmation(ConfiguratorApp& app) {
    ProfileRowState& p = app.profile_row;
    ui::Row row(ui::RowKind::Wrapping);
    ui::label(fmt::format("Replace the profile \"{}\" with the mouse's settings?", p.name.data()));
    // The handle is required because saving reads the settings from the mouse.
    if (ui::button("Replace##profile_confirm") && app.device_handle) {
        p.confirming_replace = false;
        save_typed_name(app);
        return;
    }
    if (ui::button("Cancel##profile_replace")) p.confirming_replace = false;
}

void delete_confirmation(ConfiguratorApp& app, const std::string& name) {
    ProfileRowState& p = app.profile_row;
    ui::Row row(ui::RowKind::Wrapping);
    ui::label(fmt::format("Delete the profile \"{}\"?", name));
    if (ui::button("Delete##profile_confirm") && app.device_handle) {
        p.confirming_delete = false;
        // The outcome is reported before the list is looked at again, which drops the deleted
        // name.
        show(app, remove(app, name));
        look_at_profiles(app, true);
        return;
    }
    if (ui::button("Cancel##profile_confirm")) p.confirming_delete = false;
}

}  // namespace

void draw_profile_row(ConfiguratorApp& app) {
    ProfileRowState& p = app.profile_row;
    look_at_profiles(app, false);
    ui::space(8);
    {
        ui::Row row(ui::RowKind::Wrapping);
        ui::label("Profile");
        choice(app);
        if (!app.device_handle) return;  // lost while using a profile
        if (ui::button("Save as profile…")) {
            p.naming = true;
            p.confirming_delete = false;
            p.confirming_replace = false;
        }
        // Delete targets the same profile the choice shows; with neither a chosen one nor one in
        // use, the button is disabled.
        const std::optional<std::string> shown = p.shown ? p.shown : p.in_use;
        const ui::Disabled nothing(!shown);
        if (ui::button("Delete##profile") && shown) {
            p.confirming_delete = true;
            p.naming = false;
            p.confirming_replace = false;
        }
    }
    // While a replace is being confirmed, its prompt takes the name field's place.
    if (p.naming && p.confirming_replace)
        replace_confirmation(app);
    else if (p.naming)
        name_field(app);
    // Recomputed after the row, because a Delete or use in it may have changed the shown profile.
    const std::optional<std::string> shown = p.shown ? p.shown : p.in_use;
    if (p.confirming_delete && shown) delete_confirmation(app, *shown);
}

}  // namespace orvik::gui
