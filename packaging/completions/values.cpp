#include "values.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "orvik/settings/limits.hpp"
#include "orvik/settings/values.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::completions {

namespace {

// Taken from the catalog when the completions are generated: the file ships with the program
// that holds the same catalog, and completing needs no process of its own.
std::vector<std::string> model_ids() {
    std::vector<std::string> ids;
    for (const auto& model : hid::device_catalog())
        ids.push_back(hid::to_string(hid::id_of(model)));
    return ids;
}

std::vector<std::string> model_names() {
    std::vector<std::string> names;
    for (const auto& model : hid::device_catalog()) names.emplace_back(model.name);
    return names;
}

// The zones of each model that has lighting, and all.
std::vector<std::pair<std::string, std::vector<std::string>>> zones_by_model() {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& model : hid::device_catalog()) {
        if (!model.lighting) continue;
        std::vector<std::string> names;
        for (const hid::LedZone& zone : model.lighting->zones) names.emplace_back(zone.name);
        names.emplace_back(settings::ALL_ZONES);
        out.emplace_back(hid::to_string(hid::id_of(model)), std::move(names));
    }
    return out;
}

std::vector<std::string> polling_rates() {
    std::set<std::uint16_t> rates;
    for (const auto& model : hid::device_catalog())
        if (model.polling) rates.insert(model.polling->rates.begin(), model.polling->rates.end());
    std::vector<std::string> words;
    for (auto rate : rates) words.push_back(std::to_string(rate));
    return words;
}

// Every zone name of the catalog once, in the order first met, and "all".
std::vector<std::string> zone_names() {
    std::vector<std::string> names;
    for (const auto& model : hid::device_catalog()) {
        if (!model.lighting) continue;
        for (const hid::LedZone& zone : model.lighting->zones)
            if (std::ranges::find(names, zone.name) == names.end()) names.emplace_back(zone.name);
    }
    names.emplace_back(settings::ALL_ZONES);
    return names;
}

// What each effect does, in effect-code order: shown beside its name, one line each.
constexpr std::string_view EFFECT_DESCRIPTIONS[] = {
    "no light",          "one colour",          "a cycle through the colours",
    "breathing, random colours", "breathing in one colour", "breathing in two colours",
    "lights up as it is used, one colour",
};
static_assert(std::size(EFFECT_DESCRIPTIONS) == std::size(settings::EFFECT_NAMES));

}  // namespace

Values values_named(std::string_view value_name) {
    using Kind = Values::Kind;
    if (value_name == "VID:PID") return {Kind::Words, model_ids(), model_names()};
    if (value_name == "EFFECT")
        return {Kind::Words,
                {std::begin(settings::EFFECT_NAMES), std::end(settings::EFFECT_NAMES)},
                {std::begin(EFFECT_DESCRIPTIONS), std::end(EFFECT_DESCRIPTIONS)}};
    // The profile commands' NAME (rename's OLD): the names stored when the shell completes.
    if (value_name == "NAME" || value_name == "OLD") return {Kind::Profiles, {}};
    if (value_name == "HZ") return {Kind::Words, polling_rates()};
    if (value_name == "NAME|all") return {Kind::Words, zone_names(), {}, zones_by_model()};
    if (value_name == "DIR") return {Kind::Directories, {}};
    if (value_name == "FILE" || value_name == "PATH") return {Kind::Files, {}};
    return {};
}

}  // namespace orvik::completions
