/*
 * Parses and prints vendor:product id pairs. parse_vid_pid splits at the first colon and hands
 * each side to parse_hex_id. parse_hex_id trims Unicode white space, allows a 0x prefix and a plus
 * sign, and accepts values up to 0xffff. model_file_name and parse_model_file_name write and read
 * a fixed nine-character lower-case form, so a name parses only if model_file_name would have
 * written exactly that name.
 */
#include "orvik/hid/vid_pid.hpp"

#include <array>

#include <fmt/format.h>

namespace orvik::hid {
namespace {

// The Unicode White_Space characters, as UTF-8.
constexpr std::array<std::string_view, 25> WHITE_SPACE{
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80",
    "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85",
    "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a",
    "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80",
};

// Removes one white-space character from the front (or back); false when there is none.
bool strip_one(std::string_view& text, bool front) {
    // Removes one character per call; trim_white_space repeats the call until that end has none
    // left.
    for (auto ws : WHITE_SPACE) {
        if (front ? text.starts_with(ws) : text.ends_with(ws)) {
            front ? text.remove_prefix(ws.size()) : text.remove_suffix(ws.size());
            return true;
        }
    }
    return false;
}

std::string_view trim_white_space(std::string_view text) {
    while (strip_one(text, true)) {
    }
    while (strip_one(text, false)) {
    }
    return text;
}

// Gives -1 for anything that is not a hex digit in either case.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Result<std::uint16_t> parse_hex_id(std::string_view side) {
    auto fail = [] { return std::unexpected(DeviceError::invalid_argument(EXPECTED_HEX_VID_PID)); };
    std::string_view rest = trim_white_space(side);
    // The prefix is taken after trimming, so "0x 12" fails on the space.
    if (rest.starts_with("0x") || rest.starts_with("0X")) rest.remove_prefix(2);
    // Nothing at all, or a lone sign, is refused here; a minus before digits fails later as a
    // non-digit.
    if (rest.empty() || rest == "+" || rest == "-") return fail();
    if (rest.front() == '+') rest.remove_prefix(1);
    std::uint32_t value = 0;
    for (char c : rest) {
        int d = hex_digit(c);
        if (d < 0) return fail();
        value = value * 16 + static_cast<std::uint32_t>(d);
        // Checked after each digit: "10000" fails on its fifth digit, while leading zeros such as
        // "00001532" pass.
        if (value > 0xffff) return fail();
    }
    return static_cast<std::uint16_t>(value);
}

Result<VidPid> parse_vid_pid(std::string_view text) {
    // Only the first colon splits, so "1532:00:88" gives "00:88" to the product side, which then
    // fails.
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::unexpected(DeviceError::invalid_argument(EXPECTED_VID_PID));
    auto vendor = parse_hex_id(text.substr(0, colon));
    if (!vendor) return std::unexpected(vendor.error());
    auto product = parse_hex_id(text.substr(colon + 1));
    if (!product) return std::unexpected(product.error());
    return VidPid{*vendor, *product};
}

std::string to_string(VidPid id) { return fmt::format("{:04x}:{:04x}", id.vendor_id, id.product_id); }

std::string model_file_name(VidPid id) { return fmt::format("{:04x}-{:04x}", id.vendor_id, id.product_id); }

std::optional<VidPid> parse_model_file_name(std::string_view name) {
    // "1532-0088" passes this check and yields vendor 0x1532, product 0x0088.
    if (name.size() != 9 || name[4] != '-') return std::nullopt;
    const auto half = [](std::string_view digits) -> std::optional<std::uint16_t> {
        unsigned value = 0;
        for (char c : digits) {
            if (c >= 'A' && c <= 'F') return std::nullopt;  // written lower-case: another name is another file
            const int d = hex_digit(c);
            if (d < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(d);
        }
        return static_cast<std::uint16_t>(value);
    };
    const auto vendor = half(name.substr(0, 4));
    const auto product = half(name.substr(5, 4));
    if (!vendor || !product) return std::nullopt;
    return VidPid{*vendor, *product};
}

}  // namespace orvik::hid
