/*
 * Turns settings into indented JSON text and reads such text back into Settings, listing every
 * problem found rather than stopping at the first. Reading runs in stages: json_shape_problem
 * bounds depth and key counts before anything is built, parse_noting_duplicates builds an ordered
 * document and records repeated keys, and a Reader then checks each known top-level key, adding
 * messages prefixed with a dotted path. Effects are written by detail::effect_json and read by
 * Reader::effect, so a written effect reads back through the same checks. parse accepts the
 * settings only when the problem list is empty.
 */
#include "orvik/settings/file.hpp"

#include "effect_json.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvik/settings/json_shape.hpp"
#include "orvik/settings/limits.hpp"
#include "orvik/settings/text.hpp"
#include "orvik/settings/values.hpp"

namespace orvik::settings {

namespace {

using Json = nlohmann::ordered_json;

// Where a value sits in the document, for messages: "dpi_stages.stages[2].x".
std::string member(std::string_view path, std::string_view key) {
    // An empty path means a top-level key, so there is no leading dot: member("", "dpi") gives
    // "dpi" and member("dpi", "x") gives "dpi.x". A key that display_key cannot show bare, such as
    // one holding a dot, is quoted so it cannot be read as two steps.
    return path.empty() ? display_key(key) : fmt::format("{}.{}", path, display_key(key));
}
// element("dpi_stages.stages", 2) gives "dpi_stages.stages[2]".
std::string element(std::string_view path, std::size_t index) { return fmt::format("{}[{}]", path, index); }

// What a value is, for "expected a whole number, not …": "a string", "an array", or the value
// itself where it is short ("1.5", "true", "null").
std::string described(const Json& v) {
    if (v.is_string()) return "a string";
    if (v.is_object()) return "an object";
    if (v.is_array()) return "an array";
    return v.dump();
}

// Reads values of the expected types, collecting a message for every one that is not.
class Reader {
public:
    // Messages in the order values were read. parse and effect_of_json treat a non-empty list as
    // failure, so every check that refuses a value must add one here.
    std::vector<std::string> problems;

    void problem(std::string_view path, std::string message) {
        // With a path the message reads "polling_rate: expected a whole number, not a string";
        // with an empty path it stands alone.
        problems.push_back(path.empty() ? std::move(message) : fmt::format("{}: {}", path, message));
    }

    // A whole number from 0 to `max` (no fraction, no exponent, no quotes).
    std::optional<std::uint32_t> number(const Json& v, std::string_view path, std::uint32_t max) {
        // Signed and unsigned integers pass. 1.0 and 1e3 are floats to the library and are
        // refused, as is the string "5".
        if (!v.is_number_integer()) {
            problem(path, fmt::format("expected a whole number, not {}", described(v)));
            return std::nullopt;
        }
        // The library stores non-negative literals as unsigned, so this takes every in-range value
        // except -0. With max 65535, 70000 falls through to the out-of-range message.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
        // A negative literal is stored signed, and -0 is the only one equal to zero. -1 goes on to
        // be reported as out of range.
        if (v.get<std::int64_t>() == 0) return 0;  // "-0"
        problem(path, fmt::format("{} is out of range: 0 to {}", v.dump(), max));
        return std::nullopt;
    }

    std::optional<std::string> text(const Json& v, std::string_view path) {
        if (v.is_string()) return v.get<std::string>();
        problem(path, fmt::format("expected a string, not {}", described(v)));
        return std::nullopt;
    }

    // An object whose keys are all among `known`, with every key of `required`.
    bool object(const Json& v, std::string_view path, std::initializer_list<std::string_view> known,
                std::initializer_list<std::string_view> required) {
        if (!v.is_object()) {
            problem(path, fmt::format("expected an object, not {}", described(v)));
            return false;
        }
        bool fine = true;
        // Every unknown key is reported, not just the first, and checking goes on so that missing
        // keys are listed too.
        for (const auto& [key, value] : v.items()) {
            bool listed = false;
            for (std::string_view k : known) listed = listed || k == key;
            if (!listed) {
                // The key is dumped as an ASCII-escaped JSON string with invalid UTF-8 replaced,
                // so the message stays text whatever bytes the file holds.
                problem(path, fmt::format("unknown key {}", Json(key).dump(-1, ' ', true, Json::error_handler_t::replace)));
                fine = false;
            }
        }
        for (std::string_view k : required) {
            if (!v.contains(k)) {
                problem(path, fmt::format("missing key \"{}\"", k));
                fine = false;
            }
        }
        return fine;
    }

    std::optional<hid::DpiStage> resolution(const Json& v, std::string_view path) {
        // Both keys are required, so the const v[...] lookups below always find them.
        if (!object(v, path, {"x", "y"}, {"x", "y"})) return std::nullopt;
        auto x = number(v["x"], member(path, "x"), UINT16_MAX);
        auto y = number(v["y"], member(path, "y"), UINT16_MAX);
        // x and y are both read before this test, so a bad x does not hide a bad y.
        if (!x || !y) return std::nullopt;
        // The casts cannot narrow, because number() already bounded both values to 65535.
        return hid::DpiStage{static_cast<std::uint16_t>(*x), static_cast<std::uint16_t>(*y)};
    }

    std::optional<hid::DpiStages> stages(const Json& v, std::string_view path) {
        if (!object(v, path, {"active", "stages"}, {"active", "stages"})) return std::nullopt;
        // A failed active is carried in fine rather than returned at once, so its message joins
        // those of the stages.
        auto active = number(v["active"], member(path, "active"), UINT8_MAX);
        const Json& list = v["stages"];
        const std::string list_path = member(path, "stages");
        if (!list.is_array()) {
            problem(list_path, fmt::format("expected an array, not {}", described(list)));
            return std::nullopt;
        }
        if (list.empty()) {
            problem(list_path, "at least one stage is needed");
            return std::nullopt;
        }
        hid::DpiStages out;
        bool fine = active.has_value();
        // Every stage is read even after one fails, so each bad stage gets its own message. Good
        // stages are collected but dropped if anything failed.
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto stage = resolution(list[i], element(list_path, i));
            fine = fine && stage.has_value();
            if (stage) out.stages.push_back(*stage);
        }
        if (!fine) return std::nullopt;
        // Reached only when active was read, so *active is set and fits in a byte.
        out.active_stage = static_cast<std::uint8_t>(*active);
        return out;
    }

    // The single "effect" form takes a "zone"; an entry of "effects" is keyed by its zone.
    std::optional<EffectSetting> effect(const Json& v, std::string_view path, bool with_zone) {
        // The top-level "effect" may name a zone. Entries of "effects" are already keyed by zone,
        // so a "zone" inside one is an unknown key.
        const bool known = with_zone ? object(v, path, {"name", "colours", "speed", "zone"}, {"name"})
                                     : object(v, path, {"name", "colours", "speed"}, {"name"});
        if (!known) return std::nullopt;
        auto name = text(v["name"], member(path, "name"));
        std::vector<std::string> colours;
        // As in stages, each later check only clears fine, so all of the effect's problems are
        // reported before it is given up.
        bool fine = name.has_value();
        if (v.contains("colours")) {
            const Json& list = v["colours"];
            if (!list.is_array()) {
                problem(member(path, "colours"), fmt::format("expected an array, not {}", described(list)));
                fine = false;
            } else {
                for (std::size_t i = 0; i < list.size(); ++i) {
                    auto colour = text(list[i], element(member(path, "colours"), i));
                    fine = fine && colour.has_value();
                    if (colour) colours.push_back(*colour);
                }
            }
        }
        std::optional<std::string> speed;
        if (v.contains("speed")) {
            auto n = number(v["speed"], member(path, "speed"), UINT8_MAX);
            fine = fine && n.has_value();
            // parse_effect takes the speed as text, so 40 is passed on as "40".
            if (n) speed = std::to_string(*n);
        }
        std::optional<std::string> zone;
        if (v.contains("zone")) {
            zone = text(v["zone"], member(path, "zone"));
            fine = fine && zone.has_value();
        }
        if (!fine) return std::nullopt;
        // Checked only once name and speed were themselves valid: a speed with any name but
        // EFFECT_NAMES[6] is refused.
        if (speed && *name != EFFECT_NAMES[6]) {
            problem(member(path, "speed"), fmt::format("applies to reactive only, not to {}", quote_arg(*name)));
            return std::nullopt;
        }
        // The views point into colours, which lives until the function returns.
        std::vector<std::string_view> colour_views(colours.begin(), colours.end());
        auto parsed = parse_effect(*name, colour_views, speed ? std::optional<std::string_view>(*speed) : std::nullopt);
        if (!parsed) {
            // parse_effect's message is filed under the effect's own path.
            problem(path, parsed.error());
            return std::nullopt;
        }
        // zone is empty for entries of "effects" and for a single effect written without one.
        return EffectSetting{*parsed, zone};
    }
};

// Parses the text; nlohmann keeps the last of two equal keys, so they are noted for refusal.
Json parse_noting_duplicates(std::string_view text, std::vector<std::string>& duplicates) {
    // One set of seen keys per object still open. Arrays push nothing, and keys arrive only inside
    // objects, so back() is the innermost object when a key event comes.
    std::vector<std::set<std::string>> open_objects;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
        case Json::parse_event_t::object_end: open_objects.pop_back(); break;
        case Json::parse_event_t::key:
            // For a key event the library passes the key as a JSON string. insert fails only on a
            // repeat within one object, so {"a":{"x":1},"b":{"x":2}} raises nothing.
            if (!open_objects.back().insert(parsed.get<std::string>()).second)
                duplicates.push_back(
                    fmt::format("duplicate key {}", parsed.dump(-1, ' ', true, Json::error_handler_t::replace)));
            break;
        default: break;
        }
        // Returning true keeps every value, so the built document holds the later of two equal
        // keys. The noted duplicate still counts as a problem.
        return true;
    };
    // Syntax errors and numbers too large for a double are thrown from here; read_document catches
    // both.
    return Json::parse(text, callback);
}

// An exception's message without its "[json.exception.parse_error.101] " prefix.
std::string without_id(const Json::exception& e) {
    std::string message = e.what();
    // A message with no "] " is returned whole.
    if (auto start = message.find("] "); start != std::string::npos) message.erase(0, start + 2);
    return message;
}

// Where reading stopped: the offset after the last byte read, found by reading again without
// building anything.
std::size_t failure_offset(std::string_view text) {
    // Every event is accepted and nothing is stored; only parse_error records anything.
    struct Locator : nlohmann::json_sax<Json> {
        std::size_t offset = 0;
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override { return true; }
        bool key(string_t&) override { return true; }
        bool end_object() override { return true; }
        bool start_array(std::size_t) override { return true; }
        bool end_array() override { return true; }
        bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
            // The library's byte position of the failure, used as an offset into text.
            offset = position;
            // Returning false ends this second pass at the first error.
            return false;
        }
    } locator;
    Json::sax_parse(text, &locator);
    // Clamped so that where() never takes a substring past the end of the text.
    return std::min(locator.offset, text.size());
}

// "line 3, column 7" of an offset, counted the way the library counts them.
std::string where(std::string_view text, std::size_t offset) {
    const std::string_view before = text.substr(0, offset);
    // rfind finds the newline that ends the previous line, and the column is counted from the byte
    // after it.
    const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    return fmt::format("line {}, column {}", std::ranges::count(before, '\n') + 1, offset - line_start);
}

Json resolution_json(std::uint16_t x, std::uint16_t y) { return Json{{"x", x}, {"y", y}}; }

// Two lowercase hex digits per channel: {255, 0, 16} gives "#ff0010".
std::string colour_text(const hid::Rgb& c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

}  // namespace

namespace detail {

// Builds the object that Reader::effect reads back: always a name, then only the fields the
// effect's alternative carries.
Json effect_json(const hid::Effect& effect) {
    namespace fx = hid::effect;
    Json j;
    j["name"] = std::string(effect_name(hid::effect_code(effect)));
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            // Any alternative other than these four gets its name alone.
            if constexpr (std::is_same_v<E, fx::Static> || std::is_same_v<E, fx::BreathSingle>)
                j["colours"] = Json::array({colour_text(e.colour)});
            else if constexpr (std::is_same_v<E, fx::BreathDual>)
                j["colours"] = Json::array({colour_text(e.first), colour_text(e.second)});
            else if constexpr (std::is_same_v<E, fx::Reactive>) {
                j["colours"] = Json::array({colour_text(e.colour)});
                // Written as a number, which Reader::effect reads back within 0 to 255.
                j["speed"] = e.speed;
            }
        },
        effect);
    return j;
}

std::optional<hid::Effect> effect_of_json(const Json& value) {
    Reader r;
    // The empty path gives messages no prefix, and with_zone false makes a "zone" key count as
    // unknown.
    auto read = r.effect(value, "", false);
    // Any problem refuses the whole effect, and the messages themselves are dropped.
    if (!read || !r.problems.empty()) return std::nullopt;
    return read->effect;
}

}  // namespace detail

// A key is shown bare only when it is non-empty and every byte is printable ASCII other than
// space, quote, backslash and dot. Anything else is quoted as a JSON string, so wheel stays wheel
// while "a.b" and "" appear quoted.
std::string display_key(std::string_view key) {
    bool plain = !key.empty();
    // Bytes of 0x80 and above fail this whether char is signed or not, so non-ASCII keys are
    // always quoted.
    for (char c : key) plain = plain && c > ' ' && c < 0x7f && c != '"' && c != '\\' && c != '.';
    if (plain) return std::string(key);
    return Json(std::string(key)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string to_json(const Settings& s) {
    Json j;
    // A file with no per-zone effects keeps FORMAT_VERSION; only one with "effects" is marked
    // EFFECTS_FORMAT_VERSION.
    j["format_version"] = s.effects.empty() ? FORMAT_VERSION : EFFECTS_FORMAT_VERSION;
    j["vid_pid"] = hid::to_string(s.vid_pid);
    j["model"] = s.model;
    if (s.dpi) j["dpi"] = resolution_json(s.dpi->x, s.dpi->y);
    if (s.dpi_stages) {
        Json list = Json::array();
        for (const hid::DpiStage& stage : s.dpi_stages->stages) list.push_back(resolution_json(stage.x, stage.y));
        j["dpi_stages"] = Json{{"active", s.dpi_stages->active_stage}, {"stages", std::move(list)}};
    }
    if (s.polling_rate) j["polling_rate"] = *s.polling_rate;
    if (!s.brightness.empty()) {
        Json zones = Json::object();
        // ordered_json keeps insertion order, so zones appear in the order they have in
        // s.brightness.
        for (const auto& [zone, value] : s.brightness) zones[zone] = value;
        j["brightness"] = std::move(zones);
    }
    if (s.effect) {
        Json single = detail::effect_json(s.effect->effect);
        // Only the single effect may carry a zone; entries of "effects" are keyed by theirs
        // instead.
        if (s.effect->zone) single["zone"] = *s.effect->zone;
        j["effect"] = std::move(single);
    }
    if (!s.effects.empty()) {
        Json zones = Json::object();
        for (const auto& [zone, effect] : s.effects) zones[zone] = detail::effect_json(effect);
        j["effects"] = std::move(zones);
    }
    if (s.idle_seconds) j["idle_seconds"] = *s.idle_seconds;
    if (s.low_threshold) j["low_threshold"] = *s.low_threshold;
    // Two-space indent, non-ASCII kept as written, invalid UTF-8 replaced rather than thrown on,
    // and a final newline.
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Document read_document(std::string_view text) {
    Document out;
    Reader r;
    // Checked before anything is built: a hostile document costs one pass, no stack and no time.
    if (auto shape = json_shape_problem(text)) {
        out.problems = {*shape};
        return out;
    }
    Json doc;
    try {
        // Duplicate-key messages go straight into r.problems, so they come first and the later
        // checks add to them.
        doc = parse_noting_duplicates(text, r.problems);
    } catch (const Json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 3, column 7: syntax error …". The
        // library quotes the bytes it last read, which can be anything the file holds.
        out.problems = {printable(without_id(e))};
        return out;
    } catch (const Json::out_of_range& e) {
        // A number too large for a double ("1e999") says neither line nor column.
        out.problems = {
            fmt::format("parse error at {}: {}", where(text, failure_offset(text)), printable(without_id(e)))};
        return out;
    }

    Settings s;
    // A top-level object with unknown or missing keys still goes on, so those messages appear
    // alongside every other problem. Only a document that is not an object stops here.
    if (!r.object(doc, "",
                  {"format_version", "vid_pid", "model", "dpi", "dpi_stages", "polling_rate", "brightness", "effect",
                   "effects", "idle_seconds", "low_threshold"},
                  {"format_version", "vid_pid"})) {
        if (!doc.is_object()) {
            out.problems = std::move(r.problems);
            return out;
        }
    }
    if (doc.contains("format_version")) {
        if (auto version = r.number(doc["format_version"], "format_version", UINT32_MAX);
            version && (*version < FORMAT_VERSION || *version > NEWEST_FORMAT_VERSION))
            r.problem("format_version", fmt::format("version {} is not one this orvik reads (it reads {} to {})",
                                                    *version, FORMAT_VERSION, NEWEST_FORMAT_VERSION));
    }
    if (doc.contains("vid_pid")) {
        if (auto id_text = r.text(doc["vid_pid"], "vid_pid")) {
            if (auto id = hid::parse_vid_pid(*id_text)) {
                s.vid_pid = *id;
                // has_vid_pid is set only here, so a caller can tell a read device id from the
                // default in s even when other problems exist.
                out.has_vid_pid = true;
            } else
                r.problem("vid_pid", fmt::format("{}: {}", quote_arg(*id_text), id.error().message()));
        }
    }
    // A model that is not a string is reported and left empty.
    if (doc.contains("model")) s.model = r.text(doc["model"], "model").value_or("");
    if (doc.contains("dpi")) {
        if (auto dpi = r.resolution(doc["dpi"], "dpi")) s.dpi = hid::Resolution{dpi->x, dpi->y};
    }
    // stages() returns nothing on any problem, which leaves dpi_stages unset.
    if (doc.contains("dpi_stages")) s.dpi_stages = r.stages(doc["dpi_stages"], "dpi_stages");
    if (doc.contains("polling_rate")) {
        if (auto hz = r.number(doc["polling_rate"], "polling_rate", UINT16_MAX))
            s.polling_rate = static_cast<std::uint16_t>(*hz);
    }
    if (doc.contains("brightness")) {
        const Json& zones = doc["brightness"];
        if (!zones.is_object()) {
            r.problem("brightness", fmt::format("expected an object, not {}", described(zones)));
        } else {
            // Each zone is read on its own: a bad value is reported and its zone left out, while
            // the rest are kept in file order.
            for (const auto& [zone, value] : zones.items()) {
                if (auto b = r.number(value, member("brightness", zone), UINT8_MAX))
                    s.brightness.emplace_back(zone, static_cast<std::uint8_t>(*b));
            }
        }
    }
    // The single effect may carry a zone, so with_zone is true here and false for "effects" below.
    if (doc.contains("effect")) s.effect = r.effect(doc["effect"], "effect", true);
    if (doc.contains("effects")) {
        const Json& zones = doc["effects"];
        if (!zones.is_object()) {
            r.problem("effects", fmt::format("expected an object, not {}", described(zones)));
        } else {
            for (const auto& [zone, value] : zones.items()) {
                // Only the effect is kept; the zone comes from the key.
                if (auto e = r.effect(value, member("effects", zone), false)) s.effects.emplace_back(zone, e->effect);
            }
        }
    }
    if (doc.contains("idle_seconds")) {
        if (auto seconds = r.number(doc["idle_seconds"], "idle_seconds", UINT16_MAX))
            s.idle_seconds = static_cast<std::uint16_t>(*seconds);
    }
    if (doc.contains("low_threshold")) {
        // Bounded by MAX_THRESHOLD rather than by 255.
        if (auto percent = r.number(doc["low_threshold"], "low_threshold", MAX_THRESHOLD))
            s.low_threshold = static_cast<std::uint8_t>(*percent);
    }
    // Settings are returned even with problems, holding whatever read well. parse refuses them,
    // but a caller of read_document can still inspect them.
    out.settings = std::move(s);
    out.problems = std::move(r.problems);
    return out;
}

std::expected<Settings, std::vector<std::string>> parse(std::string_view text) {
    Document doc = read_document(text);
    // Every early return in read_document sets at least one problem, so when the list is empty
    // settings is set.
    if (!doc.problems.empty()) return std::unexpected(std::move(doc.problems));
    return std::move(*doc.settings);
}

}  // namespace orvik::settings
