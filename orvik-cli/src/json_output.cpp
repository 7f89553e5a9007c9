#include "json_output.hpp"

#include "orvik/hid/utf8.hpp"

namespace orvik::cli {

Json json_text(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const bool ascii = static_cast<unsigned char>(text[i]) < 0x80;
        const std::size_t length = ascii ? 1 : hid::utf8_sequence_length(text.substr(i));
        if (length == 0) {
            valid += "\xef\xbf\xbd";  // one U+FFFD per bad byte
            ++i;
        } else {
            valid.append(text.substr(i, length));
            i += length;
        }
    }
    return Json(std::move(valid));
}

std::string json_document(const Json& document) {
    // Strings went through json_text; replacing is only the safety net for one that did not.
    std::string out = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    out += '\n';
    return out;
}

}  // namespace orvik::cli
