#pragma once
// One process-wide logger: one line per record on standard error with level and target, filtered
// per target by a directive such as "orvik_gui=info,orvik_hid=debug".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::log {

enum class Level : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };

std::optional<Level> parse_level(std::string_view word);
std::string_view level_word(Level level);

struct Directive {
    std::optional<std::string> target;  // absent: a bare level, the default for every target
    Level level = Level::Off;
    friend bool operator==(const Directive&, const Directive&) = default;
};

class Filter {
public:
    // Comma-separated items "target=level" or a bare "level". Items that do not parse are skipped
    // and listed in `rejected`.
    static Filter parse(std::string_view text, std::vector<std::string>* rejected = nullptr);

    // A target matches itself and its "::" children; the longest match wins; unmatched targets are off.
    Level level_for(std::string_view target) const;
    const std::vector<Directive>& directives() const { return directives_; }

private:
    std::vector<Directive> directives_;
};

enum class ColourMode : std::uint8_t { Auto, Always, Never };
ColourMode parse_colour_mode(std::optional<std::string_view> style);

// "warn", "info", "debug", then "trace" for 3 and more.
std::string_view log_level_for_count(unsigned verbose);
// "orvik_gui={level},orvik_hid={level}"
std::string default_directive(unsigned verbose);

// The filter from ORVIK_LOG when set, else the default directive; colour from ORVIK_LOG_STYLE.
void install_from_environment(unsigned verbose);
void install(const Filter& filter, ColourMode colour);

// Cheap check before formatting a record.
bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

inline constexpr std::string_view HID_TRANSPORT_TARGET = "orvik_hid::transport";

}  // namespace orvik::log
