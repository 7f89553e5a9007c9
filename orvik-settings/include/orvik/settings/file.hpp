#pragma once
// The settings file of `orvik save` and `orvik load`: a JSON document with a format version, the
// model it was saved from and every setting that model has. Reading it checks everything (syntax,
// keys, types) and reports every problem found, never only the first.
//
//   {
//     "format_version": 1,
//     "vid_pid": "1532:0088",
//     "model": "Norvel Garnet Ultimate (Receiver)",
//     "dpi": {"x": 1600, "y": 1600},
//     "dpi_stages": {"active": 2, "stages": [{"x": 400, "y": 400}, {"x": 800, "y": 800}]},
//     "polling_rate": 1000,
//     "brightness": {"Logo": 255, "Scroll": 128},
//     "effects": {"Logo": {"name": "static", "colours": ["#ff0000"]},
//                 "Scroll": {"name": "reactive", "colours": ["#00ff00"], "speed": 2}},
//     "idle_seconds": 300,
//     "low_threshold": 15
//   }
//
// The effect cannot be read from a mouse: a saved file has the effects orvik noted when it sent
// them (see effect_note.hpp). "effects" holds one effect per zone and needs format version 2; a
// file without it is written as version 1, so that it still loads in an orvik that reads only 1.
// The older single form, `"effect": {"name": …, "colours": […], "zone": "Logo"}` (zone optional:
// the model's first zone), is still read and means what it always meant.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvik/hid/commands.hpp"
#include "orvik/hid/queries.hpp"
#include "orvik/hid/vid_pid.hpp"

namespace orvik::settings {

// The version of a file without per-zone effects, and the newest version this program reads.
inline constexpr int FORMAT_VERSION = 1;
inline constexpr int EFFECTS_FORMAT_VERSION = 2;
inline constexpr int NEWEST_FORMAT_VERSION = EFFECTS_FORMAT_VERSION;

struct EffectSetting {
    hid::Effect effect;
    std::optional<std::string> zone;  // absent: the model's first zone
};

// What a file holds; an absent setting is left alone by `load`.
struct Settings {
    hid::VidPid vid_pid{};
    std::string model;  // the name saved with it; informative only
    std::optional<hid::Resolution> dpi;
    std::optional<hid::DpiStages> dpi_stages;
    std::optional<std::uint16_t> polling_rate;
    std::vector<std::pair<std::string, std::uint8_t>> brightness;  // zone name and value, in file order
    std::optional<EffectSetting> effect;                      // the single form
    std::vector<std::pair<std::string, hid::Effect>> effects;  // zone name and effect, in file order
    std::optional<std::uint16_t> idle_seconds;
    std::optional<std::uint8_t> low_threshold;
};

// The document, pretty-printed with two-space indentation and a final line break. Keys in the
// order above; version 2 only when there are per-zone effects.
std::string to_json(const Settings& settings);

// A key or zone name of a file as a message may show it: as it is when it is plain printable
// ASCII, otherwise quoted with control and other characters escaped.
std::string display_key(std::string_view key);

// A document read as far as it goes: every setting that reads well, and a message for every
// problem, such as "line 3, column 7: syntax error …", "dpi.x: expected a whole number, not 1.5"
// or "unknown key \"dpy\"". A setting with a problem is absent from `settings`.
struct Document {
    std::optional<Settings> settings;  // absent when the text is not a JSON object at all
    bool has_vid_pid = false;          // the model the file was saved from was read
    std::vector<std::string> problems;
};
Document read_document(std::string_view text);

// A document with no problem at all.
std::expected<Settings, std::vector<std::string>> parse(std::string_view text);

}  // namespace orvik::settings
