/*
 * Checks a JSON text's nesting depth and keys per object in one streaming pass, building no
 * values. ShapeCheck keeps one counter per open container and stops at the first limit exceeded.
 * json_shape_problem returns that message, or nothing when the limits hold, including when the
 * text is not valid JSON.
 */
#include "orvik/settings/json_shape.hpp"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvik::settings {

namespace {

// Follows the document's events with a count of keys per open container; stops at the first
// container past a limit.
class ShapeCheck : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<std::string> problem;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t&) override {
        // Keys arrive only inside objects, so back() is the innermost object. The key past
        // MAX_JSON_OBJECT_KEYS stops the pass.
        if (++keys_.back() <= MAX_JSON_OBJECT_KEYS) return true;
        problem = fmt::format("an object has more than {} keys", MAX_JSON_OBJECT_KEYS);
        return false;
    }
    // Syntax errors end the pass without a problem, which leaves them to the full parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    std::vector<std::size_t> keys_;  // per open container (arrays count none)

    bool open() {
        // An array counts toward the depth just as an object does.
        if (keys_.size() < MAX_JSON_DEPTH) {
            keys_.push_back(0);
            return true;
        }
        problem = fmt::format("nested deeper than {} levels", MAX_JSON_DEPTH);
        return false;
    }
    bool close() {
        keys_.pop_back();
        return true;
    }
};

}  // namespace

std::optional<std::string> json_shape_problem(std::string_view text) {
    ShapeCheck check;
    nlohmann::json::sax_parse(text, &check);
    return check.problem;
}

}  // namespace orvik::settings
