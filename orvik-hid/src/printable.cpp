#include "orvik/hid/printable.hpp"

#include <fmt/format.h>

#include "orvik/hid/utf8.hpp"

namespace orvik::hid {
namespace {

void append_escaped(std::string& out, std::string_view text, bool quoting) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", c);
            ++i;
            continue;
        }
        if (quoting && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A byte below 0x80 is one character; otherwise this is the UTF-8 sequence length from
        // here, with 0 meaning invalid.
        const std::size_t length = c < 0x80 ? 1 : utf8_sequence_length(text.substr(i));
        if (length == 0) {
            out += fmt::format("\\x{:02x}", c);
            ++i;
        } else if (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));  // C1: U+0080..U+009F
            i += 2;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    // Escapes only lengthen the text, so its size is a lower bound.
    out.reserve(text.size());
    append_escaped(out, text, false);
    return out;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    append_escaped(out, text, true);
    out += '"';
    return out;
}

}  // namespace orvik::hid
