#include "orvik/settings/effect_note.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "effect_json.hpp"
#include "folders.hpp"
#include "orvik/settings/input_file.hpp"
#include "orvik/settings/output_file.hpp"
#include "orvik/settings/state.hpp"
#include "orvik/settings/text.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::settings {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

std::string model_key(hid::VidPid model) { return fmt::format("{:04x}-{:04x}", model.vendor_id, model.product_id); }

// The note as an object; an absent, unreadable or broken note reads as empty.
Json read_note(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return Json::object();
    auto text = read_settings_text(file);
    if (!text) return Json::object();
    Json note = Json::parse(*text, nullptr, false);
    return note.is_object() ? note : Json::object();
}

}  // namespace

fs::path effect_note_file(const fs::path& state_folder) { return state_folder / "effects.json"; }

std::expected<void, std::string> note_effect(const fs::path& state_folder, hid::VidPid model, std::string_view zone,
                                             const hid::Effect& effect) {
    // A state folder made here is the user's alone, as the XDG base directory rules ask.
    if (auto made = detail::make_folders(state_folder, 0700); !made) return std::unexpected(made.error());
    const detail::FolderLock lock(state_folder);
    const fs::path file = effect_note_file(state_folder);
    Json note = read_note(file);
    Json& zones = note[model_key(model)];
    if (!zones.is_object()) zones = Json::object();
    zones[std::string(zone)] = detail::effect_json(effect);
    return write_file_atomically(file, note.dump(1, ' ', false, Json::error_handler_t::replace) + "\n");
}

std::expected<void, std::string> note_effect(hid::VidPid model, std::string_view zone, const hid::Effect& effect) {
    auto folder = state_folder();
    if (!folder) return std::unexpected(folder.error());
    return note_effect(*folder, model, zone, effect);
}

std::vector<NotedEffect> noted_effects(const fs::path& state_folder, hid::VidPid model) {
    const Json note = read_note(effect_note_file(state_folder));
    const auto found = note.find(model_key(model));
    if (found == note.end() || !found->is_object()) return {};
    std::vector<NotedEffect> noted;
    for (const auto& [zone, value] : found->items())
        if (auto effect = detail::effect_of_json(value)) noted.push_back({zone, *effect});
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
    if (!folder) return {};
    return noted_effects(*folder, model);
}

std::expected<void, std::string> note_sent(const hid::DeviceModel& model, const SetRequest& request) {
    const auto* effect = std::get_if<SetEffect>(&request);
    if (effect == nullptr) return {};
    const hid::LedZone* zone = effect->zone ? &*effect->zone : first_zone(model);
    if (zone == nullptr) return {};
    return note_effect(hid::id_of(model), zone->name, effect->effect);
}

std::vector<std::string> add_noted_effects(Settings& settings, const std::vector<NotedEffect>& noted) {
    std::vector<std::string> added;
    for (const NotedEffect& n : noted) {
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
    return fmt::format("the {} of {} {} the one{} orvik last sent (a mouse cannot be asked for its effects)",
                       zones.size() == 1 ? "effect" : "effects", fmt::join(shown, ", "), zones.size() == 1 ? "is" : "are",
                       zones.size() == 1 ? "" : "s");
}

}  // namespace orvik::settings
