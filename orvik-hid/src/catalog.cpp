// The supported models, in search order. Entries share their lists.
#include "orvik/hid/catalog.hpp"

namespace orvik::hid {
namespace {

// Lower DPI bound shared by every row built with dpi(), which is every row in the table that has
// DPI caps. set_dpi and set_dpi_stages compare each axis against a model's min_dpi, so on any of
// these models 99 is refused and 100 passes.
constexpr std::uint16_t MIN_DPI = 100;
// Every idle-capable row gets the same inclusive 60 to 900 second window and differs only in its
// transaction id. set_idle_time checks seconds against these two bounds before building a request,
// so 59 or 901 comes back as an invalid argument and 60 or 900 is sent.
constexpr IdleCaps idle(std::uint8_t txn) { return IdleCaps{60, 900, txn}; }
// Members go in the order min, max, stage limit, transaction id. The stage limit caps how many
// stages set_dpi_stages accepts: with dpi(7200, 5, 0x1f) a list of six stages is refused, while a
// row built with dpi(2000, 1, 0xff) accepts exactly one stage. The max bound also applies to
// set_dpi, so on dpi(5000, ...) the value 5001 is refused.
constexpr DpiCaps dpi(std::uint16_t max_dpi, std::uint8_t max_stages, std::uint8_t txn) {
    return DpiCaps{MIN_DPI, max_dpi, max_stages, txn};
}

// The only polling rates any row in this table accepts. set_polling_rate looks the requested rate
// up in this list and turns 1000 into 01, 125 into 08 and every other listed rate into 02. A rate
// added here would therefore be sent with the byte that 500 uses.
constexpr std::array<std::uint16_t, 3> RATES{125, 500, 1000};
// Every polling-capable row shares RATES and differs only in the transaction id, so
// set_polling_rate refuses 250 on every model.
constexpr PollingCaps polling(std::uint8_t txn) { return PollingCaps{RATES, txn}; }

// The second member is the zone id that set_effect and set_brightness write into argument byte 1
// of their requests; the first is the zone's display name. The lists below are built from these
// constants, so changing an id here changes it in every list that names that zone.
constexpr LedZone ZONE_LOGO{"Logo", 0x04};
constexpr LedZone ZONE_SCROLL{"Scroll", 0x01};
constexpr LedZone ZONE_LEFT{"Left", 0x10};
constexpr LedZone ZONE_RIGHT{"Right", 0x11};
// Id zero; the rows that use the Matrix list send 00 as the zone byte in their effect and
// brightness requests.
constexpr LedZone ZONE_MATRIX{"Matrix", 0x00};

// Each list is named after its members in their order. Several rows point at the same list, so
// adding a zone to a list changes every row that uses it; a new combination needs a new array of
// its own.
constexpr std::array<LedZone, 1> ZONES_LOGO{ZONE_LOGO};
constexpr std::array<LedZone, 2> ZONES_LOGO_SCROLL{ZONE_LOGO, ZONE_SCROLL};
constexpr std::array<LedZone, 4> ZONES_LOGO_SCROLL_LEFT_RIGHT{ZONE_LOGO, ZONE_SCROLL, ZONE_LEFT, ZONE_RIGHT};
constexpr std::array<LedZone, 1> ZONES_SCROLL{ZONE_SCROLL};
// Logo, Scroll and Right without Left; only one row uses it.
constexpr std::array<LedZone, 3> ZONES_LOGO_SCROLL_RIGHT{ZONE_LOGO, ZONE_SCROLL, ZONE_RIGHT};
constexpr std::array<LedZone, 1> ZONES_MATRIX{ZONE_MATRIX};
// Scroll and Left without Logo; only one row uses it.
constexpr std::array<LedZone, 2> ZONES_SCROLL_LEFT{ZONE_SCROLL, ZONE_LEFT};
// Effect codes index EFFECT_LABELS, so code 0 is labelled Off and 6 Reactive, and this list holds
// every labelled code. set_effect refuses any effect whose code is missing from a model's list and
// answers command-not-supported rather than invalid-argument.
constexpr std::array<EffectCode, 7> EFFECTS_ALL{0, 1, 2, 3, 4, 5, 6};
// Leaves out code 0, so on a row using this list an effect whose code is 0 is refused as not
// supported.
constexpr std::array<EffectCode, 2> EFFECTS_1_2{1, 2};
constexpr std::array<EffectCode, 3> EFFECTS_0_1_2{0, 1, 2};
// Skips codes 2 and 3, so on the rows using it only codes 0, 1 and 4 are accepted by set_effect.
constexpr std::array<EffectCode, 3> EFFECTS_0_1_4{0, 1, 4};
// Single-code list, used by one row only; every other effect on that row is refused.
constexpr std::array<EffectCode, 1> EFFECTS_1{1};

// The parameters list polling before idle, but the aggregate stores idle before polling, and this
// helper reorders them. Since the capability types differ, a builder call placed in the wrong slot
// fails to compile. battery_txn is optional, so NONE there makes set_low_battery_threshold answer
// not supported. The firmware and serial transaction ids are plain bytes, so every row has to give
// both.
constexpr DeviceModel model(std::string_view name, std::uint16_t product_id, std::optional<DpiCaps> dpi_caps,
                            std::optional<PollingCaps> polling_caps, std::optional<IdleCaps> idle_caps,
                            std::optional<LightingCaps> lighting_caps, std::optional<std::uint8_t> battery_txn,
                            std::uint8_t firmware_txn, std::uint8_t serial_txn) {
    // Every row gets the same vendor id constant, so find_model matches only devices that report
    // that vendor. The fourth member is zero for every row.
    return DeviceModel{name,       NORVEL_VENDOR_ID, product_id,  0,           dpi_caps,
                       idle_caps,  polling_caps,     lighting_caps, battery_txn, firmware_txn,
                       serial_txn};
}

// Lets a row write NONE for any missing capability. Because it converts to each optional parameter
// type, the compiler accepts it in any slot, so a NONE shifted by one position goes unnoticed,
// unlike a builder call. CATALOG_SIZE fixes the array length, so adding or removing a row means
// changing that constant as well.
constexpr auto NONE = std::nullopt;

// clang-format off
constexpr std::array<DeviceModel, CATALOG_SIZE> CATALOG{{
    model("Norvel Agate 1800", 0x0020, NONE, polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Agate 2000", 0x005e, dpi(2000, 1, 0xff), polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Agate 2014", 0x0042, NONE, polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Agate Elite (Arcade Edition)", 0x006a, dpi(7200, 1, 0xff), polling(0xff), NONE, LightingCaps{ZONES_LOGO, EFFECTS_ALL, 0x3f}, NONE, 0xff, 0xff),
    model("Norvel Agate Essential", 0x006b, dpi(7200, 1, 0xff), polling(0xff), NONE, LightingCaps{ZONES_LOGO, EFFECTS_ALL, 0x3f}, NONE, 0xff, 0xff),
    model("Norvel Agate V2", 0x005b, dpi(5000, 1, 0xff), polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Beryl (Receiver)", 0x0062, dpi(7200, 5, 0x1f), polling(0x1f), idle(0xff), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Garnet", 0x0064, dpi(16000, 1, 0x3f), polling(0x3f), NONE, LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_ALL, 0x3f}, NONE, 0x3f, 0x3f),
    model("Norvel Garnet Essential", 0x0065, dpi(6400, 5, 0x3f), polling(0x3f), NONE, LightingCaps{ZONES_LOGO, EFFECTS_ALL, 0x3f}, NONE, 0x3f, 0x3f),
    model("Norvel Garnet Mobile (Receiver)", 0x00d4, dpi(18000, 5, 0x1f), polling(0x1f), idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Garnet Mobile (Wired)", 0x00d3, dpi(18000, 5, 0x1f), polling(0x1f), idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Garnet Ultimate (Receiver)", 0x0088, dpi(26000, 1, 0x1f), polling(0x1f), idle(0xff), LightingCaps{ZONES_LOGO_SCROLL_LEFT_RIGHT, EFFECTS_ALL, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Garnet Ultimate (Wired)", 0x0086, dpi(26000, 1, 0x1f), polling(0x1f), idle(0xff), LightingCaps{ZONES_LOGO_SCROLL_LEFT_RIGHT, EFFECTS_ALL, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Garnet V2", 0x0085, dpi(26000, 1, 0x1f), polling(0x1f), NONE, LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_ALL, 0x1f}, NONE, 0x1f, 0x1f),
    model("Norvel Garnet V3", 0x0099, dpi(26000, 5, 0x1f), polling(0x1f), NONE, LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_1_2, 0x1f}, NONE, 0x1f, 0x1f),
    model("Norvel Garnet V3 35K", 0x00cb, dpi(35000, 5, 0x1f), polling(0x1f), NONE, LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_0_1_2, 0x1f}, NONE, 0x1f, 0x1f),
    model("Norvel Garnet V3 Pro 35K Forest Green (Wired)", 0x00d6, dpi(35000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_SCROLL, EFFECTS_0_1_2, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Garnet V3 Pro 35K Forest Green (Wireless)", 0x00d7, dpi(35000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_SCROLL, EFFECTS_0_1_2, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Garnet V3 Pro 35K (Wired)", 0x00cc, dpi(35000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_0_1_2, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Garnet V3 Pro 35K (Wireless)", 0x00cd, dpi(35000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_0_1_2, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Garnet V3 Pro (Wired)", 0x00aa, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_0_1_2, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Garnet V3 Pro (Wireless)", 0x00ab, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_0_1_2, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Garnet V3 X SwiftLink", 0x00b9, dpi(18000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_SCROLL, EFFECTS_ALL, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Garnet X SwiftLink", 0x0083, dpi(16000, 5, 0xff), polling(0xff), idle(0xff), NONE, 0xff, 0xff, 0xff),
    model("Norvel Flint", 0x00a3, dpi(8500, 5, 0xff), polling(0xff), NONE, LightingCaps{ZONES_LOGO, EFFECTS_ALL, 0x1f}, NONE, 0xff, 0xff),
    model("Norvel Flint Pro (Wired)", 0x00af, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_0_1_2, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Flint Pro (Wireless)", 0x00b0, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_0_1_2, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Jasper 1800", 0x0038, NONE, polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Jasper 2000", 0x004f, dpi(2000, 1, 0xff), polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Jasper 2013", 0x0037, NONE, polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Jasper 3500", 0x0054, dpi(3500, 1, 0xff), polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Jasper Prism", 0x0043, dpi(10000, 1, 0xff), polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Jasper Elite", 0x005c, dpi(16000, 5, 0x3f), polling(0x3f), NONE, LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_ALL, 0x3f}, NONE, 0x3f, 0x3f),
    model("Norvel Jasper Essential", 0x006e, dpi(6400, 5, 0xff), polling(0xff), NONE, LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_0_1_4, 0x3f}, NONE, 0xff, 0xff),
    model("Norvel Jasper Essential (2021)", 0x0098, dpi(6400, 5, 0xff), polling(0xff), NONE, LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_0_1_4, 0x3f}, NONE, 0xff, 0xff),
    model("Norvel Jasper Essential (White Edition)", 0x0071, dpi(6400, 5, 0xff), polling(0xff), NONE, LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_0_1_4, 0x3f}, NONE, 0xff, 0xff),
    model("Norvel Jasper V2", 0x0084, dpi(20000, 5, 0x3f), polling(0x3f), NONE, LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_ALL, 0x3f}, NONE, 0x3f, 0x3f),
    model("Norvel Jasper V2 Lite", 0x00a1, dpi(8500, 5, 0x1f), polling(0x1f), NONE, LightingCaps{ZONES_LOGO, EFFECTS_ALL, 0x1f}, NONE, 0x1f, 0x1f),
    model("Norvel Jasper V2 Mini", 0x008c, dpi(8500, 5, 0x3f), polling(0x3f), NONE, LightingCaps{ZONES_LOGO, EFFECTS_ALL, 0x3f}, NONE, 0x3f, 0x3f),
    model("Norvel Jasper V2 Pro (Wired)", 0x007c, dpi(20000, 5, 0x3f), polling(0x3f), idle(0xff), LightingCaps{ZONES_LOGO, EFFECTS_ALL, 0x3f}, 0x3f, 0x3f, 0x3f),
    model("Norvel Jasper V2 Pro (Wireless)", 0x007d, dpi(20000, 5, 0x3f), polling(0x3f), idle(0xff), LightingCaps{ZONES_LOGO, EFFECTS_ALL, 0x3f}, 0x3f, 0x3f, 0x3f),
    model("Norvel Jasper V2 X SwiftLink", 0x009c, dpi(14000, 5, 0x1f), polling(0x1f), idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Jasper V3", 0x00b2, dpi(30000, 5, 0x1f), NONE, NONE, NONE, NONE, 0x1f, 0x1f),
    model("Norvel Jasper V3 SwiftLink (Wired)", 0x00c4, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Jasper V3 SwiftLink (Wireless)", 0x00c5, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Jasper V3 Pro (Wired)", 0x00b6, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Jasper V3 Pro (Wired, alt PID)", 0x00c2, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Jasper V3 Pro (Wireless)", 0x00b7, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Jasper V3 Pro (Wireless, alt PID)", 0x00c3, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Jasper V4 Pro (Wired)", 0x00be, dpi(45000, 5, 0x1f), NONE, idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Jasper V4 Pro (Wireless)", 0x00bf, dpi(45000, 5, 0x1f), NONE, idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Mica Prism", 0x004c, dpi(16000, 1, 0xff), NONE, NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel HighRate Wireless Dongle", 0x00b3, dpi(30000, 5, 0x1f), NONE, idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Pyrite 2012", 0x002f, dpi(6400, 1, 0xff), polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Slate Tournament Edition", 0x0060, dpi(16000, 5, 0x3f), polling(0x3f), NONE, LightingCaps{ZONES_LOGO_SCROLL_LEFT_RIGHT, EFFECTS_ALL, 0x3f}, NONE, 0x3f, 0x3f),
    model("Norvel Slate (Wired)", 0x0059, dpi(16000, 5, 0x3f), polling(0x3f), idle(0xff), LightingCaps{ZONES_LOGO_SCROLL_LEFT_RIGHT, EFFECTS_ALL, 0x3f}, 0x3f, 0x3f, 0x3f),
    model("Norvel Slate (Wireless)", 0x005a, dpi(16000, 5, 0x3f), polling(0x3f), idle(0xff), LightingCaps{ZONES_LOGO_SCROLL_LEFT_RIGHT, EFFECTS_ALL, 0x3f}, 0x3f, 0x3f, 0x3f),
    model("Norvel Slate Wireless 2018 (Receiver)", 0x006f, dpi(16000, 5, 0x3f), polling(0x3f), idle(0xff), LightingCaps{ZONES_LOGO_SCROLL_LEFT_RIGHT, EFFECTS_ALL, 0x3f}, 0x1f, 0x3f, 0x3f),
    model("Norvel Slate Wireless 2018 (Wired)", 0x0070, dpi(16000, 5, 0x3f), polling(0x3f), idle(0xff), LightingCaps{ZONES_LOGO_SCROLL_LEFT_RIGHT, EFFECTS_ALL, 0x3f}, 0x1f, 0x3f, 0x3f),
    model("Norvel Opal 2012 (Wired)", 0x0024, dpi(6400, 1, 0xff), polling(0xff), idle(0xff), NONE, 0xff, 0xff, 0xff),
    model("Norvel Opal 2012 (Wireless)", 0x0025, dpi(6400, 1, 0xff), polling(0xff), idle(0xff), NONE, 0xff, 0xff, 0xff),
    model("Norvel Opal 2015 (Wired)", 0x0044, dpi(16000, 1, 0xff), polling(0xff), idle(0xff), NONE, 0xff, 0xff, 0xff),
    model("Norvel Opal 2015 (Wireless)", 0x0045, dpi(16000, 1, 0xff), polling(0xff), idle(0xff), NONE, 0xff, 0xff, 0xff),
    model("Norvel Opal Elite", 0x006c, dpi(16000, 5, 0x1f), polling(0xff), NONE, LightingCaps{ZONES_LOGO_SCROLL_LEFT_RIGHT, EFFECTS_ALL, 0x1f}, NONE, 0x1f, 0xff),
    model("Norvel Opal Tournament Edition", 0x0046, dpi(16000, 1, 0xff), NONE, NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Opal Wireless 2018 (Receiver)", 0x0072, dpi(16000, 1, 0x3f), polling(0x3f), idle(0xff), LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_ALL, 0x3f}, 0x3f, 0x3f, 0x3f),
    model("Norvel Opal Wireless 2018 (Wired)", 0x0073, dpi(16000, 1, 0x3f), polling(0x3f), idle(0xff), LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_ALL, 0x3f}, 0x3f, 0x3f, 0x3f),
    model("Norvel Topaz", 0x0015, NONE, polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Topaz 2012", 0x002e, NONE, polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Topaz 2014", 0x0040, dpi(8200, 1, 0xff), polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Topaz Prism", 0x0053, dpi(16000, 1, 0xff), polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Topaz Epic", 0x001f, NONE, polling(0xff), idle(0xff), NONE, 0xff, 0xff, 0xff),
    model("Norvel Topaz Epic Prism", 0x003e, dpi(8200, 1, 0xff), polling(0xff), idle(0xff), NONE, 0xff, 0xff, 0xff),
    model("Norvel Topaz Epic Prism Dock", 0x003f, dpi(8200, 1, 0xff), polling(0xff), idle(0xff), NONE, 0xff, 0xff, 0xff),
    model("Norvel Topaz Hex", 0x0041, NONE, polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Topaz Hex (Red)", 0x0036, NONE, polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Topaz Hex V2", 0x0050, dpi(16000, 1, 0x3f), polling(0x3f), NONE, NONE, NONE, 0x3f, 0x3f),
    model("Norvel Topaz Left-Handed Edition 2020", 0x008d, dpi(16000, 1, 0x1f), polling(0x1f), NONE, LightingCaps{ZONES_LOGO_SCROLL_RIGHT, EFFECTS_ALL, 0x1f}, NONE, 0x1f, 0x1f),
    model("Norvel Topaz Pro (Wired)", 0x008f, dpi(20000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_ALL, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Topaz Pro (Wireless)", 0x0090, dpi(20000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_LOGO_SCROLL, EFFECTS_ALL, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Topaz Triad", 0x0067, dpi(16000, 1, 0xff), polling(0xff), NONE, LightingCaps{ZONES_MATRIX, EFFECTS_1, 0x1f}, NONE, 0xff, 0xff),
    model("Norvel Topaz V2 SwiftLink (Receiver)", 0x00b4, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Topaz V2 Pro (Wired)", 0x00a7, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_LOGO, EFFECTS_ALL, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Topaz V2 Pro (Wireless)", 0x00a8, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_LOGO, EFFECTS_ALL, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Topaz X", 0x0096, dpi(18000, 5, 0x1f), polling(0x1f), NONE, LightingCaps{ZONES_SCROLL_LEFT, EFFECTS_ALL, 0x1f}, NONE, 0x1f, 0x08),
    model("Norvel Quartz 2011", 0x0013, NONE, NONE, NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Quartz 2013", 0x0039, dpi(6400, 1, 0xff), polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Quartz Prism", 0x0048, dpi(8200, 1, 0xff), polling(0xff), idle(0xff), NONE, NONE, 0xff, 0xff),
    model("Norvel Quartz V2 (Bluetooth)", 0x0095, dpi(18000, 5, 0x1f), polling(0x1f), idle(0xff), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Quartz V2 (Receiver)", 0x0094, dpi(18000, 5, 0x1f), polling(0x1f), idle(0xff), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Zircon 2012", 0x0032, dpi(8200, 1, 0xff), polling(0xff), idle(0xff), NONE, 0xff, 0xff, 0xff),
    model("Norvel Basalt Mini (Receiver)", 0x009a, dpi(12000, 5, 0x1f), polling(0x1f), idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Basalt (Receiver)", 0x0077, dpi(16000, 5, 0x1f), polling(0x1f), idle(0xff), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Basalt V2 Vertical Edition (Wired)", 0x00c7, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_MATRIX, EFFECTS_0_1_2, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Basalt V2 Vertical Edition (Wireless)", 0x00c8, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_MATRIX, EFFECTS_0_1_2, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Basalt V2 (Wired)", 0x00d0, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_MATRIX, EFFECTS_0_1_2, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Basalt V2 (Wireless)", 0x00d1, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), LightingCaps{ZONES_MATRIX, EFFECTS_0_1_2, 0x1f}, 0x1f, 0x1f, 0x1f),
    model("Norvel Basalt (Wired)", 0x0080, dpi(16000, 5, 0x1f), polling(0x1f), idle(0xff), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Onyx", 0x0034, dpi(8200, 1, 0xff), polling(0xff), NONE, NONE, NONE, 0xff, 0xff),
    model("Norvel Spinel", 0x0078, dpi(20000, 5, 0xff), polling(0xff), NONE, LightingCaps{ZONES_LOGO, EFFECTS_ALL, 0x3f}, NONE, 0xff, 0xff),
    model("Norvel Spinel 8KHz", 0x0091, dpi(20000, 5, 0xff), NONE, NONE, LightingCaps{ZONES_LOGO, EFFECTS_ALL, 0x1f}, NONE, 0xff, 0xff),
    model("Norvel Spinel Mini", 0x008a, dpi(8500, 5, 0xff), polling(0xff), NONE, LightingCaps{ZONES_LOGO, EFFECTS_ALL, 0x3f}, NONE, 0xff, 0xff),
    model("Norvel Spinel Mini SE (Wired)", 0x009e, dpi(30000, 5, 0x1f), NONE, idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Spinel Mini SE (Wireless)", 0x009f, dpi(30000, 5, 0x1f), NONE, idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Spinel Ultimate (Wired)", 0x007a, dpi(20000, 5, 0xff), polling(0xff), idle(0xff), LightingCaps{ZONES_LOGO, EFFECTS_ALL, 0x3f}, 0xff, 0xff, 0xff),
    model("Norvel Spinel Ultimate (Wireless)", 0x007b, dpi(20000, 5, 0xff), polling(0xff), idle(0xff), LightingCaps{ZONES_LOGO, EFFECTS_ALL, 0x3f}, 0xff, 0xff, 0xff),
    model("Norvel Spinel V2 Pro (Wired)", 0x00a5, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Spinel V2 Pro (Wireless)", 0x00a6, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Spinel V3 SwiftLink", 0x00b8, dpi(30000, 5, 0x1f), polling(0x1f), idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Spinel V3 Pro (Wired)", 0x00c0, dpi(35000, 5, 0x1f), polling(0x1f), idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
    model("Norvel Spinel V3 Pro (Wireless)", 0x00c1, dpi(35000, 5, 0x1f), NONE, idle(0x1f), NONE, 0x1f, 0x1f, 0x1f),
}};
// clang-format on

constexpr std::array<std::string_view, 7> EFFECT_LABELS{"Off", "Static", "Spectrum", "Breath (random)",
                                                      "Breath (single)", "Breath (dual)", "Reactive"};

}  // namespace

// Hands the whole table, in row order, to DeviceCatalog, so callers see the same rows that
// find_model scans.
DeviceCatalog device_catalog() { return DeviceCatalog(CATALOG); }

// Returns a pointer into the namespace-scope constant table, which has static storage duration, so
// the pointer stays valid for the whole program. nullptr means no row matched, which includes any
// pair whose vendor id differs from the one constant every row carries.
const DeviceModel* find_model(std::uint16_t vendor_id, std::uint16_t product_id) {
    // Linear scan in row order that returns the first row whose vendor and product ids both match;
    // if two rows ever shared a pair, the earlier one would win.
    for (const DeviceModel& m : CATALOG) {
        if (m.vendor_id == vendor_id && m.product_id == product_id) return &m;
    }
    return nullptr;
}

// For the model whose product id equals TOPAZ_TRIAD_PRODUCT_ID the result is 0x3f, whatever its
// lighting caps hold. Every other model gets its lighting transaction id, e.g. 0x1f for a row
// built with LightingCaps{..., 0x1f}, and 0 when it has no lighting. set_brightness refuses models
// without lighting before calling this, so that path never sends the 0.
std::uint8_t brightness_txn_id(const DeviceModel& model) {
    if (model.product_id == TOPAZ_TRIAD_PRODUCT_ID) return 0x3f;
    return model.lighting ? model.lighting->txn_id : 0;
}

// Codes from 7 upward fall outside EFFECT_LABELS and yield an empty view instead of an
// out-of-range read. The labels are string literals, so the returned views remain valid for the
// whole program.
std::string_view effect_label(EffectCode code) { return code < EFFECT_LABELS.size() ? EFFECT_LABELS[code] : ""; }

}  // namespace orvik::hid
