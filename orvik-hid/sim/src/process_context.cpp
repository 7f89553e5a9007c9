#include "orvik/sim/process_context.hpp"

#include <ranges>

#include <fmt/format.h>

#include "orvik/hid/catalog.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::sim {

std::expected<std::vector<hid::VidPid>, std::string> parse_simulated_models(std::string_view text) {
    if (text.empty() || text == "true") return std::vector{DEFAULT_SIMULATED_MODEL};
    std::vector<hid::VidPid> models;
    for (const auto part : std::views::split(text, ',')) {
        auto parsed = hid::parse_vid_pid(std::string_view(part.begin(), part.end()));
        if (!parsed) return std::unexpected(parsed.error().message());
        if (hid::find_model(parsed->vendor_id, parsed->product_id) == nullptr)
            return std::unexpected(fmt::format("{} is not a supported model", hid::to_string(*parsed)));
        models.push_back(*parsed);
    }
    return models;
}

std::expected<std::unique_ptr<hid::HidContext>, hid::BackendFailure> open_process_context(
    const std::vector<hid::VidPid>& simulate) {
    if (simulate.empty()) return hid::open_hidapi_context();
    auto bus = make_demo_bus(simulate);
    if (!bus) return std::unexpected(hid::BackendFailure{"no simulated bus for these models"});
    return bus->open_context();
}

}  // namespace orvik::sim
