#pragma once
// The compiled-in, ordered, read-only table of supported models.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orvik::hid {

inline constexpr std::uint16_t NORVEL_VENDOR_ID = 0x1532;

struct LedZone {
    std::string_view name;
    std::uint8_t id = 0;
};

using EffectCode = std::uint8_t;

struct DpiCaps {
    std::uint16_t min_dpi = 0;
    std::uint16_t max_dpi = 0;
    std::uint8_t max_stages = 0;  // 0: no stage support
    std::uint8_t txn_id = 0;
};

struct IdleCaps {
    std::uint16_t min_seconds = 0;
    std::uint16_t max_seconds = 0;
    std::uint8_t txn_id = 0;
};

struct PollingCaps {
    std::span<const std::uint16_t> rates;
    std::uint8_t txn_id = 0;
};

struct LightingCaps {
    std::span<const LedZone> zones;
    std::span<const EffectCode> effects;
    std::uint8_t txn_id = 0;
};

struct DeviceModel {
    std::string_view name;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::int32_t interface_number = 0;  // negative: any interface
    std::optional<DpiCaps> dpi;
    std::optional<IdleCaps> idle;
    std::optional<PollingCaps> polling;
    std::optional<LightingCaps> lighting;
    std::optional<std::uint8_t> battery_txn_id;
    std::uint8_t firmware_txn_id = 0;
    std::uint8_t serial_txn_id = 0;
};

inline constexpr std::size_t CATALOG_SIZE = 111;
using DeviceCatalog = std::span<const DeviceModel, CATALOG_SIZE>;

// The whole catalog, in its search order.
DeviceCatalog device_catalog();

// First entry with both ids equal, or null.
const DeviceModel* find_model(std::uint16_t vendor_id, std::uint16_t product_id);

// The brightness read and write use 0x3f on the Topaz Triad (0x0067) instead of the lighting id.
inline constexpr std::uint16_t TOPAZ_TRIAD_PRODUCT_ID = 0x0067;
std::uint8_t brightness_txn_id(const DeviceModel& model);

// "Off", "Static", …, "Reactive"; empty for a code above 6.
std::string_view effect_label(EffectCode code);

}  // namespace orvik::hid
