/*
 * Builds JSON text: json_string quotes and escapes one string, and JsonWriter appends to out_
 * while a stack of frames tracks open objects and arrays. Every value goes through before_value,
 * which places commas, newlines and two-space indentation per nesting level; inside an object, key
 * must come directly before each value. A value without a key, a mismatched close or a second
 * top-level value throws std::logic_error, and finish returns the document with a trailing newline
 * once all containers are closed.
 */
#include "json.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "orvik/hid/utf8.hpp"

namespace orvik::cli {

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A valid UTF-8 sequence is copied whole; an invalid lead byte becomes U+FFFD and the scan
        // moves on by just that one byte.
        if (c >= 0x80) {
            std::size_t len = orvik::hid::utf8_sequence_length(text.substr(i));
            if (len == 0) {
                out += "\xef\xbf\xbd";  // U+FFFD for one bad byte
                ++i;
            } else {
                out.append(text.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20)
                out += fmt::format("\\u{:04x}", c);
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
    return out;
}

void JsonWriter::before_value() {
    if (stack_.empty()) {
        // A document holds exactly one top-level value; a second one throws.
        if (!out_.empty()) throw std::logic_error("JSON document already has its value");
        return;
    }
    Frame& frame = stack_.back();
    if (frame.object) {
        if (!key_pending_) throw std::logic_error("JSON object member without a key");
        key_pending_ = false;
        return;  // key() wrote the separator and indentation
    }
    // Each array element goes on its own line, indented two spaces per open container, with a
    // comma before all but the first.
    if (!frame.empty) out_ += ',';
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
    frame.empty = false;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    if (stack_.empty() || !stack_.back().object || key_pending_)
        throw std::logic_error("JSON key outside an object or twice in a row");
    Frame& frame = stack_.back();
    if (!frame.empty) out_ += ',';
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
    out_ += json_string(name);
    out_ += ": ";
    frame.empty = false;
    key_pending_ = true;
    return *this;
}

void JsonWriter::open(char bracket, bool object) {
    before_value();
    out_ += bracket;
    stack_.push_back(Frame{object, true});
}

void JsonWriter::close(char bracket) {
    // Closing while a key still awaits its value throws, as does closing with nothing open.
    if (stack_.empty() || key_pending_) throw std::logic_error("unbalanced JSON container");
    const Frame frame = stack_.back();
    if (frame.object != (bracket == '}')) throw std::logic_error("mismatched JSON container");
    stack_.pop_back();
    // An empty container closes on its own line, giving "[]" or "{}".
    if (!frame.empty) {
        out_ += '\n';
        out_.append(2 * stack_.size(), ' ');
    }
    out_ += bracket;
}

void JsonWriter::begin_object() { open('{', true); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('[', false); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::value(std::string_view text) {
    before_value();
    out_ += json_string(text);
}

void JsonWriter::value(bool flag) {
    before_value();
    out_ += flag ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

void JsonWriter::signed_number(std::int64_t number) {
    before_value();
    out_ += fmt::format("{}", number);
}

void JsonWriter::unsigned_number(std::uint64_t number) {
    before_value();
    out_ += fmt::format("{}", number);
}

std::string JsonWriter::finish() {
    if (!stack_.empty() || out_.empty()) throw std::logic_error("incomplete JSON document");
    // out_ is cleared after the move, so the writer holds no output afterwards.
    std::string done = std::move(out_);
    done += '\n';
    out_.clear();
    return done;
}

}  // namespace orvik::cli
