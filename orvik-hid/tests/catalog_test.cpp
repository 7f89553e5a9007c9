/*
 * Checks the device catalog: its size, per-entry invariants, lookup by vendor and product id,
 * entry order and particular values of chosen models. The tests only read the table, through
 * device_catalog and find_model.
 */
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "orvik/hid/catalog.hpp"

using namespace orvik::hid;

namespace {

TEST(Catalog, TableInvariants) {
    const auto catalog = device_catalog();
    // Adding or removing a model means updating this count.
    ASSERT_EQ(catalog.size(), 111u);
    std::set<std::uint16_t> product_ids;
    std::set<std::string_view> names;
    const std::set<std::uint8_t> txn_ids{0x1f, 0x3f, 0xff};
    for (const DeviceModel& m : catalog) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.vendor_id, 0x1532);
        EXPECT_EQ(m.interface_number, 0);
        EXPECT_TRUE(m.name.starts_with("Norvel "));
        // insert reports false for a value already in the set, which flags duplicates.
        EXPECT_TRUE(product_ids.insert(m.product_id).second) << "duplicate product id";
        EXPECT_TRUE(names.insert(m.name).second) << "duplicate name";
        if (m.dpi) {
            EXPECT_EQ(m.dpi->min_dpi, 100);
            EXPECT_GE(m.dpi->max_dpi, 2000);
            EXPECT_LE(m.dpi->max_dpi, 45000);
            // Across the table, stage counts are only 1 or 5.
            EXPECT_TRUE(m.dpi->max_stages == 1 || m.dpi->max_stages == 5);
            EXPECT_TRUE(txn_ids.contains(m.dpi->txn_id));
        }
        if (m.polling) {
            EXPECT_TRUE(std::ranges::equal(m.polling->rates, std::array<std::uint16_t, 3>{125, 500, 1000}));
        }
        if (m.idle) {
            EXPECT_EQ(m.idle->min_seconds, 60);
            EXPECT_EQ(m.idle->max_seconds, 900);
        }
        if (m.lighting) {
            EXPECT_FALSE(m.lighting->zones.empty());
            EXPECT_FALSE(m.lighting->effects.empty());
            // Effect codes stay within 0..6, the codes effect_label names in EffectLabels.
            for (EffectCode c : m.lighting->effects) EXPECT_LE(c, 6);
        }
        // 0x0096 is left out because its serial transaction id is 0x08, as OrderAndSpotChecks
        // asserts.
        if (m.product_id != 0x0096) {
            EXPECT_TRUE(txn_ids.contains(m.serial_txn_id));
        }
    }
}

TEST(Catalog, ListsAreSharedNotCopied) {
    const auto catalog = device_catalog();
    const std::uint16_t* rates = nullptr;
    for (const DeviceModel& m : catalog) {
        if (!m.polling) continue;
        // Compares data pointers rather than contents: every model with polling must point at the
        // same rates array.
        if (!rates) rates = m.polling->rates.data();
        EXPECT_EQ(m.polling->rates.data(), rates) << m.name;
    }
}

TEST(Catalog, FindModel) {
    const DeviceModel* m = find_model(0x1532, 0x0084);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, "Norvel Jasper V2");
    // An unknown product id and another vendor's id both give nullptr.
    EXPECT_EQ(find_model(0x1532, 0x0001), nullptr);
    EXPECT_EQ(find_model(0x046d, 0x0084), nullptr);
    // The wired and wireless forms of one mouse are separate entries with their own product ids.
    EXPECT_EQ(find_model(0x1532, 0x007a)->name, "Norvel Spinel Ultimate (Wired)");
    EXPECT_EQ(find_model(0x1532, 0x007b)->name, "Norvel Spinel Ultimate (Wireless)");
}

TEST(Catalog, OrderAndSpotChecks) {
    const auto catalog = device_catalog();
    // The first two entries and the last pin the catalog's order.
    EXPECT_EQ(catalog.front().name, "Norvel Agate 1800");
    EXPECT_EQ(catalog[1].name, "Norvel Agate 2000");
    EXPECT_EQ(catalog.back().name, "Norvel Spinel V3 Pro (Wireless)");

    const DeviceModel& quartz = *find_model(0x1532, 0x0013);  // Quartz 2011: firmware and serial only
    EXPECT_FALSE(quartz.dpi || quartz.polling || quartz.idle || quartz.lighting || quartz.battery_txn_id);

    const DeviceModel& spinel8k = *find_model(0x1532, 0x0091);
    EXPECT_TRUE(spinel8k.dpi && spinel8k.lighting);
    EXPECT_FALSE(spinel8k.polling);

    const DeviceModel& topaz_x = *find_model(0x1532, 0x0096);
    EXPECT_EQ(topaz_x.serial_txn_id, 0x08);
    ASSERT_TRUE(topaz_x.lighting);
    EXPECT_EQ(topaz_x.lighting->zones[0].name, "Scroll");
    EXPECT_EQ(topaz_x.lighting->zones[1].id, 0x10);

    const DeviceModel& prism = *find_model(0x1532, 0x0048);  // idle timer without battery
    EXPECT_TRUE(prism.idle && !prism.battery_txn_id);

    const DeviceModel& slate = *find_model(0x1532, 0x006f);  // battery id differs from the rest
    EXPECT_EQ(slate.battery_txn_id, 0x1f);
    EXPECT_EQ(slate.dpi->txn_id, 0x3f);
}

// For this model lighting->txn_id and brightness_txn_id differ, 0x1f against 0x3f, and
// read_brightness takes the latter.
TEST(Catalog, TopazTriadBrightnessUsesItsOwnTransactionId) {
    const DeviceModel& triad = *find_model(0x1532, 0x0067);
    ASSERT_TRUE(triad.lighting);
    EXPECT_EQ(triad.lighting->txn_id, 0x1f);
    EXPECT_EQ(brightness_txn_id(triad), 0x3f);
    EXPECT_EQ(triad.lighting->zones[0].name, "Matrix");
    EXPECT_EQ(triad.lighting->zones[0].id, 0x00);
    EXPECT_EQ(brightness_txn_id(*find_model(0x1532, 0x0088)), 0x1f);
    EXPECT_EQ(brightness_txn_id(*find_model(0x1532, 0x00a3)), 0x1f);  // Flint: lighting 1f, others ff
}

TEST(Catalog, EffectLabels) {
    EXPECT_EQ(effect_label(0), "Off");
    EXPECT_EQ(effect_label(5), "Breath (dual)");
    EXPECT_EQ(effect_label(6), "Reactive");
    // A code past the last label gives an empty string rather than an error.
    EXPECT_EQ(effect_label(7), "");
}

}  // namespace
