/*
 * Covers the logging setup: how a verbosity count becomes a directive, how a directive becomes
 * per-target levels, the environment override and the colour words. A target matches a directive
 * entry when it equals it or is a "::" child of it, the longest matching entry decides, and a bare
 * level is the default for everything else. Tests that install a filter put an empty one back at
 * the end so later tests start quiet.
 */
#include <gtest/gtest.h>

#include "orvik/hid/log.hpp"

using namespace orvik::log;

namespace {

TEST(LogDirective, VerbosityCountGivesLevelWord) {
    EXPECT_EQ(default_directive(0), "orvik_gui=warn,orvik_hid=warn");
    EXPECT_EQ(default_directive(1), "orvik_gui=info,orvik_hid=info");
    EXPECT_EQ(default_directive(2), "orvik_gui=debug,orvik_hid=debug");
    EXPECT_EQ(default_directive(3), "orvik_gui=trace,orvik_hid=trace");
    // Counts above 3 stay at trace instead of running past the last level.
    EXPECT_EQ(default_directive(5), "orvik_gui=trace,orvik_hid=trace");
    EXPECT_EQ(default_directive(255), "orvik_gui=trace,orvik_hid=trace");
}

TEST(LogFilter, TargetsMatchThemselvesAndTheirChildren) {
    Filter f = Filter::parse(default_directive(1));
    EXPECT_EQ(f.level_for("orvik_hid::transport"), Level::Info);
    EXPECT_EQ(f.level_for("orvik_hid"), Level::Info);
    EXPECT_EQ(f.level_for("orvik_gui"), Level::Info);
    EXPECT_EQ(f.level_for("orvik_hidden"), Level::Off);  // a prefix that is not a "::" child
    EXPECT_EQ(f.level_for("mesa"), Level::Off);
}

TEST(LogFilter, LongestMatchWinsAndBareLevelIsTheDefault) {
    Filter f = Filter::parse("debug, orvik_hid=warn ,orvik_hid::transport=TRACE");
    EXPECT_EQ(f.level_for("orvik_hid::transport"), Level::Trace);
    EXPECT_EQ(f.level_for("orvik_hid::other"), Level::Warn);
    EXPECT_EQ(f.level_for("anything"), Level::Debug);

    // Entry order does not matter: the longer orvik_hid::transport entry wins though it is listed
    // first, and orvik_hid=off silences the rest of orvik_hid.
    Filter g = Filter::parse("orvik_hid::transport=trace,orvik_hid=off");
    EXPECT_EQ(g.level_for("orvik_hid::transport"), Level::Trace);
    EXPECT_EQ(g.level_for("orvik_hid"), Level::Off);
}

TEST(LogFilter, InvalidItemsAreSkippedAndReported) {
    std::vector<std::string> rejected;
    // An unknown level word, an empty target and a target with a space are each rejected, while
    // the empty item between the commas is dropped without a report.
    Filter f = Filter::parse("orvik_hid=loud,,=info,orvik_gui=info,a b=warn", &rejected);
    EXPECT_EQ(f.level_for("orvik_gui"), Level::Info);
    // The orvik_hid entry was rejected and no bare default is given, so orvik_hid falls to Off.
    EXPECT_EQ(f.level_for("orvik_hid"), Level::Off);
    EXPECT_EQ(rejected, (std::vector<std::string>{"orvik_hid=loud", "=info", "a b=warn"}));
}

TEST(LogFilter, EnvironmentReplacesTheVerbosityDirective) {
    ::setenv("ORVIK_LOG", "orvik_hid::transport=trace", 1);
    install_from_environment(0);
    EXPECT_TRUE(enabled(HID_TRANSPORT_TARGET, Level::Trace));
    EXPECT_FALSE(enabled("orvik_gui", Level::Error));
    ::unsetenv("ORVIK_LOG");
    // Without ORVIK_LOG the verbosity count decides again: 0 gives warn and 2 gives debug.
    install_from_environment(0);
    EXPECT_FALSE(enabled(HID_TRANSPORT_TARGET, Level::Info));
    EXPECT_TRUE(enabled(HID_TRANSPORT_TARGET, Level::Warn));
    install_from_environment(2);
    EXPECT_TRUE(enabled("orvik_gui", Level::Debug));
    EXPECT_FALSE(enabled("orvik_gui", Level::Trace));
    install(Filter{}, ColourMode::Never);
}

TEST(LogStyle, Words) {
    EXPECT_EQ(parse_colour_mode("always"), ColourMode::Always);
    EXPECT_EQ(parse_colour_mode("never"), ColourMode::Never);
    EXPECT_EQ(parse_colour_mode("auto"), ColourMode::Auto);
    EXPECT_EQ(parse_colour_mode(std::nullopt), ColourMode::Auto);
}

}  // namespace
