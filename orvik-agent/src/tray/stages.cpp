/*
 * Reads the DPI stage table the menu shows and sets the active stage. read_stages gives nothing
 * for a model without stages or a failed read, and turns the active stage from counting from 1
 * into an index from 0. choose_stage reads the table again and writes it back whole with the new
 * active stage.
 */
#include "stages.hpp"

#include <limits>

#include "orvik/hid/commands.hpp"
#include "orvik/hid/exchange_lock.hpp"
#include "orvik/hid/queries.hpp"

namespace orvik::tray {

namespace {

bool has_stages(const hid::DeviceModel& model) { return model.dpi && model.dpi->max_stages > 0; }

}  // namespace

std::optional<StagesView> read_stages(const hid::Device& device) {
    if (!has_stages(device.model())) return std::nullopt;
    auto table = hid::read_dpi_stages(device);
    if (!table) return std::nullopt;
    // Reported from 1; a 0 (or one beyond the table) marks none of the items.
    const std::size_t active =
        table->active_stage == 0 ? std::numeric_limits<std::size_t>::max() : std::size_t{table->active_stage} - 1;
    return StagesView{std::move(table->stages), active};
}

hid::Result<void> choose_stage(const hid::Device& device, std::size_t index) {
    const hid::ExchangeLock held = hid::lock_exchanges(device);
    auto table = hid::read_dpi_stages(device);
    if (!table) return std::unexpected(table.error());
    if (index >= table->stages.size())
        return std::unexpected(hid::DeviceError::invalid_argument(hid::ACTIVE_STAGE_OUT_OF_RANGE));
    // Index 2 is sent as stage 3, matching the count from 1 that read_stages undoes. The range
    // check above keeps it within the table just read.
    return hid::set_dpi_stages(device, static_cast<std::uint8_t>(index + 1), table->stages);
}

}  // namespace orvik::tray
