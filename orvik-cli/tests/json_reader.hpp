/*
 * Parses text into a JsonValue tree. parse first checks that the whole text is valid UTF-8. A
 * recursive-descent reader then moves one position forward through the text: value picks the
 * object, array, string, literal or integer reader from the next character, and each reader calls
 * value again for nested parts. Every failure throws runtime_error with the byte offset reached.
 * Objects keep their members in document order and reject duplicate keys, and nesting deeper than
 * 64 levels is refused.
 */
#pragma once
// A small, strict JSON reader for checking the --json outputs: it rejects what a careless writer
// gets wrong (raw control characters in strings, bad escapes, trailing commas, missing commas,
// text after the document). Numbers are integers only, which is all orvik writes.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "orvik/hid/utf8.hpp"
#include <string_view>
#include <vector>

namespace orvik::cli::test {

// One struct for every JSON kind. Only the fields that match type are filled; the others keep
// their defaults.
struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    std::int64_t number = 0;
    std::string string;
    std::vector<JsonValue> array;
    // A vector rather than a map, so document order is kept; the reader refuses duplicate keys, so
    // each key appears once.
    std::vector<std::pair<std::string, JsonValue>> members;  // in document order

    bool is_null() const { return type == Type::Null; }
    // A linear scan through members; on a value that is not an object, members is empty and the
    // result is false.
    bool has(std::string_view key) const { return find(key) != nullptr; }
    const JsonValue* find(std::string_view key) const {
        for (const auto& [k, v] : members)
            if (k == key) return &v;
        return nullptr;
    }
    // Throws instead of returning null, so a test that reads a missing member fails with the
    // member's name in the message.
    const JsonValue& operator[](std::string_view key) const {
        if (type != Type::Object) throw std::runtime_error("not an object");
        const JsonValue* v = find(key);
        if (!v) throw std::runtime_error("no member " + std::string(key));
        return *v;
    }
    // at() throws for an index past the end; on a value that is not an array, array is empty, so
    // every index throws.
    const JsonValue& operator[](std::size_t i) const { return array.at(i); }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& m : members) out.push_back(m.first);
        return out;
    }
};

class JsonReader {
public:
    // UTF-8 is checked first so that string() can copy raw bytes unchanged. Exactly one value may
    // follow, with whitespace around it; anything else is "text after the document".
    static JsonValue parse(std::string_view text) {
        if (!valid_utf8(text)) throw std::runtime_error("JSON text is not valid UTF-8");
        JsonReader r(text);
        r.skip_space();
        JsonValue v = r.value(0);
        r.skip_space();
        if (r.pos_ != text.size()) r.fail("text after the document");
        return v;
    }

    // The lead byte sets the length: below 0x80 is 1 byte, C2–DF is 2, E0–EF is 3, F0–F4 is 4. Any
    // other lead, including C0, C1 and stray continuation bytes, is invalid. Example: E0 80 AF
    // decodes to 0x2F, which is below 0x800, so it is rejected as overlong.
    static bool valid_utf8(std::string_view s) {
        std::size_t i = 0;
        while (i < s.size()) {
            auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
            unsigned c = b(i);
            std::size_t len = c < 0x80 ? 1 : (c >= 0xc2 && c <= 0xdf) ? 2 : (c >= 0xe0 && c <= 0xef) ? 3
                                                                           : (c >= 0xf0 && c <= 0xf4) ? 4 : 0;
            // Also rejects a sequence cut short by the end of the text.
            if (len == 0 || i + len > s.size()) return false;
            // Keeps the payload bits of the lead byte; each continuation byte then adds 6 more
            // bits.
            unsigned cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
            for (std::size_t k = 1; k < len; ++k) {
                if ((b(i + k) & 0xc0) != 0x80) return false;
                cp = (cp << 6) | (b(i + k) & 0x3f);
            }
            // Rejects overlong 3- and 4-byte forms, values above U+10FFFF (F4 90 80 80 gives
            // 0x110000) and surrogates. Two-byte overlongs are already excluded by the C2 lower
            // bound.
            if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
                (cp >= 0xd800 && cp <= 0xdfff))
                return false;
            i += len;
        }
        return true;
    }

private:
    explicit JsonReader(std::string_view text) : text_(text) {}

    // The offset is the byte position reached when the error is found, not where the bad token
    // began.
    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error("JSON error at " + std::to_string(pos_) + ": " + why);
    }
    // Returns '\0' past the end, and no branch accepts it, so running off the end becomes an
    // ordinary "expected" or "unexpected character" failure.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++pos_;
    }
    // Only the four whitespace characters JSON allows; form feed, for example, is not skipped.
    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t' || text_[pos_] == '\r'))
            ++pos_;
    }
    // substr stops at the end of the text, so a cut-off "tru" compares unequal and fails.
    void literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) fail("bad literal");
        pos_ += word.size();
    }

    // parse starts at depth 0, and each member or element adds one level; beyond 64 levels the
    // parse fails, which bounds the recursion.
    JsonValue value(int depth) {
        if (depth > 64) fail("too deep");
        JsonValue v;
        char c = peek();
        if (c == '{') {
            v.type = JsonValue::Type::Object;
            ++pos_;
            skip_space();
            // "{}" is handled before the loop. After a comma, the loop requires a key, so "{,}"
            // and a trailing comma both fail with "expected a key".
            if (peek() == '}') {
                ++pos_;
                return v;
            }
            while (true) {
                skip_space();
                if (peek() != '"') fail("expected a key");
                std::string key = string();
                // The check runs before the value is read, so the offset in the error points just
                // after the repeated key.
                if (v.has(key)) fail("duplicate key " + key);
                skip_space();
                expect(':');
                skip_space();
                v.members.emplace_back(std::move(key), value(depth + 1));
                skip_space();
                // Without a comma the next character must be '}', so a missing comma between
                // members fails here.
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.type = JsonValue::Type::Array;
            ++pos_;
            skip_space();
            // After a comma, value() must find a value, so "[1,]" fails with "unexpected
            // character".
            if (peek() == ']') {
                ++pos_;
                return v;
            }
            while (true) {
                skip_space();
                v.array.push_back(value(depth + 1));
                skip_space();
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.type = JsonValue::Type::String;
            v.string = string();
            return v;
        }
        if (c == 't' || c == 'f') {
            v.type = JsonValue::Type::Bool;
            // The first character decides the value, and literal then checks the whole word, so
            // "tx" fails.
            v.boolean = c == 't';
            literal(c == 't' ? "true" : "false");
            return v;
        }
        if (c == 'n') {
            // type stays Null from the default.
            literal("null");
            return v;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            v.type = JsonValue::Type::Number;
            bool negative = c == '-';
            if (negative) ++pos_;
            if (!(peek() >= '0' && peek() <= '9')) fail("bad number");
            // "01" is refused, while "0" and "-0" are accepted; "-0" gives 0.
            if (peek() == '0' && pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '9')
                fail("leading zero");
            std::int64_t n = 0;
            while (peek() >= '0' && peek() <= '9') n = n * 10 + (text_[pos_++] - '0');
            // Fractions and exponents are refused rather than cut off at the point.
            if (peek() == '.' || peek() == 'e' || peek() == 'E') fail("only integers expected");
            v.number = negative ? -n : n;
            return v;
        }
        fail("unexpected character");
    }

    // Reads exactly four hex digits in either case; "00e9" gives 0xE9. Reaching the end reads '\0'
    // and fails as a bad escape.
    unsigned hex4() {
        unsigned cp = 0;
        for (int i = 0; i < 4; ++i) {
            char h = peek();
            ++pos_;
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<unsigned>(h - 'A' + 10);
            else fail("bad \\u escape");
        }
        return cp;
    }


    std::string string() {
        expect('"');
        std::string out;
        while (true) {
            if (pos_ >= text_.size()) fail("unterminated string");
            auto c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') return out;
            // JSON requires bytes below 0x20 to be escaped; 0x7F may appear raw.
            if (c < 0x20) fail("raw control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            char e = peek();
            ++pos_;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xd800 && cp <= 0xdbff) {
                    if (peek() != '\\') fail("lone surrogate");
                    ++pos_;
                    expect('u');
                    unsigned low = hex4();
                    if (low < 0xdc00 || low > 0xdfff) fail("bad surrogate pair");
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                } else if (cp >= 0xdc00 && cp <= 0xdfff) {
                    fail("lone surrogate");
                }
                orvik::hid::append_utf8(out, cp);
                break;
            }
            default: fail("bad escape");
            }
        }
    }

    // A view into the caller's text; the reader only exists inside parse, so the text outlives it.
    std::string_view text_;
    // Only ever moves forward; it is the offset reported by fail.
    std::size_t pos_ = 0;
};

}  // namespace orvik::cli::test
