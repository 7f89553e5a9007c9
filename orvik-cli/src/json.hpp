#pragma once
// A small JSON writer for the --json outputs: objects, arrays, strings, integers, booleans and
// null, pretty-printed with two-space indentation. Strings are escaped as JSON requires, and bytes
// that are not valid UTF-8 become U+FFFD, so the output is always valid JSON in UTF-8.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::cli {

// `text` as a JSON string literal, quotes included.
std::string json_string(std::string_view text);

class JsonWriter {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();

    // The name of the next member; only inside an object.
    JsonWriter& key(std::string_view name);

    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(bool flag);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void value(T number) {
        if constexpr (std::signed_integral<T>)
            signed_number(static_cast<std::int64_t>(number));
        else
            unsigned_number(static_cast<std::uint64_t>(number));
    }
    void null();

    // The document with a final line break. Every container must be closed.
    std::string finish();

private:
    struct Frame {
        bool object = false;
        bool empty = true;
    };

    void before_value();
    void open(char bracket, bool object);
    void close(char bracket);
    void signed_number(std::int64_t number);
    void unsigned_number(std::uint64_t number);

    std::string out_;
    std::vector<Frame> stack_;
    bool key_pending_ = false;
};

}  // namespace orvik::cli
