/*
 * Keeps a per-user JSON note of the last lighting effect orvik sent to each zone of each model,
 * because a mouse cannot be asked for its effects. The note is keyed by the model's file name and
 * then by zone name. note_effect reads the note while holding the folder lock, sets aside a broken
 * file as ".broken", updates one entry and rewrites the file atomically only when something
 * changed; note_sent sends a sent SetEffect there. noted_effects reads the note back in catalog
 * zone order, and add_noted_effects fills the zones a Settings lacks, which noted_effects_line
 * then names.
 */
#include "orvik/settings/effect_note.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "effect_json.hpp"
#include "folders.hpp"
#include "orvik/settings/input_file.hpp"
#include "orvik/settings/json_shape.hpp"
#include "orvik/settings/output_file.hpp"
#include "orvik/settings/state.hpp"
#include "orvik/settings/text.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::settings {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// The note as read: its entries, or (absent entries) why the file is no note.
struct ReadNote {
    Json note = Json::object();
    std::optional<std::string> broken;
};

// A missing file gives an empty note with no problem. An unreadable file, a bad shape or text that
// is not a JSON object gives an empty note plus the reason.
ReadNote read_note(const fs::path& file) {
    auto text = read_settings_text_if_present(file);
    if (!text) return {Json::object(), text.error()};
    if (!*text) return {};
    if (auto shape = json_shape_problem(**text))
        return {Json::object(), fmt::format("{} is not an effect note: {}", file.string(), *shape)};
    // Parsing without exceptions turns bad syntax into a discarded value; that value is not an
    // object, so the next line reports it.
    Json note = Json::parse(**text, nullptr, false);
    if (!note.is_object()) return {Json::object(), fmt::format("{} is not an effect note", file.string())};
    return {std::move(note), std::nullopt};
}

}  // namespace

fs::path effect_note_file(const fs::path& state_folder) { return state_folder / "effects.json"; }

Noted note_effect(const fs::path& state_folder, hid::VidPid model, std::string_view zone, const hid::Effect& effect) {
    // A state folder made here is the user's alone, as the XDG base directory rules ask.
    if (auto made = detail::make_private_folders(state_folder); !made) return std::unexpected(made.error());
    // The lock is taken before the read, so the read, any set-aside and the write all happen under
    // it.
    const detail::FolderLock lock(state_folder);
    const fs::path file = effect_note_file(state_folder);
    ReadNote read = read_note(file);
    std::optional<std::string> warning;
    if (read.broken) {
        // Set aside, never lost and never in the way: a new note starts with this effect.
        const fs::path aside = file.string() + ".broken";
        std::error_code ec;
        fs::rename(file, aside, ec);
        if (ec) return std::unexpected(fmt::format("{}, and it cannot be set aside: {}", *read.broken, ec.message()));
        warning = fmt::format("{}; it is kept as {} and a new note started", *read.broken, aside.string());
    }
    // After a set-aside, read.note is empty, so the new note holds only this effect.
    Json& zones = read.note[hid::model_file_name(model)];
    // A model key holding anything but an object is replaced, not refused.
    if (!zones.is_object()) zones = Json::object();
    Json entry = detail::effect_json(effect);
    Json& noted = zones[std::string(zone)];
    // Written only when it changes: a profile switch sends the same effects again and again.
    if (noted == entry && !read.broken) return warning;
    noted = std::move(entry);
    // Indented by one space; invalid UTF-8 in zone names is replaced rather than thrown on.
    if (auto written = write_file_atomically(file, read.note.dump(1, ' ', false, Json::error_handler_t::replace) + "\n");
        !written)
        return std::unexpected(written.error());
    return warning;
}

Noted note_effect(hid::VidPid model, std::string_view zone, const hid::Effect& effect) {
    auto folder = state_folder();
    if (!folder) return std::unexpected(folder.error());
    return note_effect(*folder, model, zone, effect);
}

std::vector<NotedEffect> noted_effects(const fs::path& state_folder, hid::VidPid model) {
    const Json note = read_note(effect_note_file(state_folder)).note;
    const auto found = note.find(hid::model_file_name(model));
    if (found == note.end() || !found->is_object()) return {};
    std::vector<NotedEffect> noted;
    for (const auto& [zone, value] : found->items())
        if (auto effect = detail::effect_of_json(value)) noted.push_back({zone, *effect});
    // For a model the catalog lacks, zones stay in file order. For a known model, only catalog
    // zones are kept, in catalog order: noted Logo, Scroll and Old with catalog zones Scroll, Logo
    // give Scroll, Logo. A model without lighting gives none.
    const hid::DeviceModel* known = hid::find_model(model.vendor_id, model.product_id);
    if (known == nullptr) return noted;
    std::vector<NotedEffect> ordered;
    if (known->lighting)
        for (const hid::LedZone& zone : known->lighting->zones)
            for (const NotedEffect& n : noted)
                if (n.zone == zone.name) ordered.push_back(n);
    return ordered;
}

std::vector<NotedEffect> noted_effects(hid::VidPid model) {
    auto folder = state_folder();
    // Without a state folder there is simply nothing noted.
    if (!folder) return {};
    return noted_effects(*folder, model);
}

Noted note_sent(const hid::DeviceModel& model, const SetRequest& request) {
    const auto* effect = std::get_if<SetEffect>(&request);
    if (effect == nullptr) return std::nullopt;
    // With no zone given, the effect is noted under the model's first zone, where apply_setting
    // sends it. A model without lighting notes nothing.
    const hid::LedZone* zone = effect->zone ? &*effect->zone : first_zone(model);
    if (zone == nullptr) return std::nullopt;
    return note_effect(hid::id_of(model), zone->name, effect->effect);
}

std::vector<std::string> add_noted_effects(Settings& settings, const std::vector<NotedEffect>& noted) {
    std::vector<std::string> added;
    for (const NotedEffect& n : noted) {
        // A zone already has an effect in the settings, in the list or as the single effect, so
        // the note never overrides the mouse's reading.
        const bool held = std::ranges::any_of(settings.effects, [&](const auto& e) { return e.first == n.zone; }) ||
                          (settings.effect && settings.effect->zone == n.zone);
        if (held) continue;
        settings.effects.emplace_back(n.zone, n.effect);
        added.push_back(n.zone);
    }
    return added;
}

std::string noted_effects_line(const std::vector<std::string>& zones) {
    if (zones.empty()) return {};
    std::vector<std::string> shown;
    for (const std::string& zone : zones) shown.push_back(printable(zone));
    // One zone "Logo" gives "the effect of Logo is the one orvik last sent …"; Logo and Scroll
    // give "the effects of Logo, Scroll are the ones …".
    return fmt::format("the {} of {} {} the one{} orvik last sent (a mouse cannot be asked for its effects)",
                       zones.size() == 1 ? "effect" : "effects", fmt::join(shown, ", "), zones.size() == 1 ? "is" : "are",
                       zones.size() == 1 ? "" : "s");
}

}  // namespace orvik::settings
