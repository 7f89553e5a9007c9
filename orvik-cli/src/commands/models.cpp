// `orvik models`: every supported model and its capabilities.

#include <algorithm>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands.hpp"
#include "format.hpp"
#include "json_output.hpp"
#include "orvik/hid/catalog.hpp"
#include "command_line.hpp"
#include "orvik/settings/values.hpp"

namespace orvik::cli {

namespace {

// The model's effects by name, in effect-code order whatever order the catalog lists them in.
std::vector<std::string_view> effect_names(std::span<const hid::EffectCode> effects) {
    // The span is const, so the codes are copied into a vector of their own before sorting;
    // sorting uses EffectCode's own ordering, so the names come out in the same order for every
    // model that lists the same effects.
    std::vector<hid::EffectCode> codes(effects.begin(), effects.end());
    std::sort(codes.begin(), codes.end());
    std::vector<std::string_view> names;
    // Each sorted code is turned into its name by settings::effect_name, so the vector's order is
    // the code order, not the catalog's.
    for (hid::EffectCode code : codes) names.push_back(settings::effect_name(code));
    return names;
}

// "dpi≤26000 stages=1 polling idle lighting=Logo,Scroll effects=off,static,spectrum battery", or "-".
std::string capability_summary(const hid::DeviceModel& model) {
    std::vector<std::string> parts;
    // A model without DPI support has no dpi entry and gets no dpi part at all; with one, the
    // maximum is always shown.
    if (model.dpi) {
        parts.push_back(fmt::format("dpi\u2264{}", model.dpi->max_dpi));
        // A max_stages of 0 leaves the stages part out, so a model with one fixed DPI shows only
        // its maximum.
        if (model.dpi->max_stages != 0) parts.push_back(fmt::format("stages={}", model.dpi->max_stages));
    }
    if (model.polling) parts.emplace_back("polling");
    if (model.idle) parts.emplace_back("idle");
    // Zone names are joined with commas and no spaces, so the whole lighting part stays one
    // space-free word; an empty zone list still gives "lighting=".
    if (model.lighting) {
        std::string zones;
        for (const hid::LedZone& z : model.lighting->zones) {
            if (!zones.empty()) zones += ',';
            zones += z.name;
        }
        parts.push_back("lighting=" + zones);
        parts.push_back(fmt::format("effects={}", fmt::join(effect_names(model.lighting->effects), ",")));
    }
    // Battery is shown whenever battery_txn_id holds a value; the value itself is not printed.
    if (model.battery_txn_id) parts.emplace_back("battery");
    // A model with none of these capabilities prints "-" so the column is never blank.
    if (parts.empty()) return "-";
    // The parts are joined by single spaces; no separator goes before the first one.
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

// One line per model in catalog order: VID:PID, name, capabilities.
std::string models_text() {
    // A first pass over the catalog finds the longest name so that the second pass can pad every
    // name to that width and line up the capability column; with names of 10 and 14 characters,
    // the 10-character one gets 4 spaces of padding.
    std::size_t name_width = 0;
    for (const hid::DeviceModel& m : hid::device_catalog()) name_width = std::max(name_width, m.name.size());
    std::string out;
    for (const hid::DeviceModel& m : hid::device_catalog())
        out += fmt::format("{}  {:<{}}  {}\n", vid_pid_of(m), m.name, name_width, capability_summary(m));
    return out;
}

// Every key is written for every model: a missing capability becomes null rather than being left
// out, so a reader can index the same keys on any entry.
std::string models_json() {
    Json list = Json::array();
    for (const hid::DeviceModel& m : hid::device_catalog()) {
        Json model = {
            {"vid_pid", vid_pid_of(m)},
            {"vendor_id", m.vendor_id},
            {"product_id", m.product_id},
            {"name", json_text(m.name)},
            {"interface", m.interface_number},
        };
        model["dpi"] = m.dpi ? Json{{"min", m.dpi->min_dpi}, {"max", m.dpi->max_dpi},
                                    {"max_stages", m.dpi->max_stages}}
                             : Json(nullptr);
        model["polling_rates"] = m.polling ? Json(m.polling->rates) : Json(nullptr);
        model["idle"] = m.idle ? Json{{"min_seconds", m.idle->min_seconds}, {"max_seconds", m.idle->max_seconds}}
                               : Json(nullptr);
        if (m.lighting) {
            Json zones = Json::array();
            for (const hid::LedZone& z : m.lighting->zones) zones.push_back(json_text(z.name));
            Json effects = Json::array();
            for (std::string_view name : effect_names(m.lighting->effects)) effects.push_back(json_text(name));
            model["lighting"] = {{"zones", std::move(zones)}, {"effects", std::move(effects)}};
        } else {
            model["lighting"] = nullptr;
        }
        // Battery is a plain boolean, unlike dpi, polling_rates, idle and lighting, which are null
        // or hold values.
        model["battery"] = m.battery_txn_id.has_value();
        list.push_back(std::move(model));
    }
    return json_document(list);
}

class ModelsCommand : public Command {
public:
    bool json = false;

    int run(Session& session) override {
        // Only the built-in catalog is read and no device is opened; the whole listing is built as
        // one string before it is written.
        session.out() << (json ? models_json() : models_text());
        return EXIT_OK;
    }
};

}  // namespace

void add_models_command(Parser& parser) {
    // The --json flag writes into command->json, so the object handed to parser.add must be the
    // same one whose run is called.
    auto command = std::make_shared<ModelsCommand>();
    CLI::App* app =
        parser.add(parser.app(), "models", "List every supported model and its capabilities", command);
    app->add_flag("--json", command->json, "Print JSON");
}

}  // namespace orvik::cli
