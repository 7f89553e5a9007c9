#pragma once
// A USB vendor id and product id pair and its text form "1532:00a3".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvik/hid/error.hpp"

namespace orvik::hid {

struct VidPid {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;

    friend bool operator==(const VidPid&, const VidPid&) = default;
};

inline constexpr std::string_view EXPECTED_VID_PID = "expected VID:PID";
inline constexpr std::string_view EXPECTED_HEX_VID_PID = "expected hex VID:PID";

Result<VidPid> parse_vid_pid(std::string_view text);
Result<std::uint16_t> parse_hex_id(std::string_view side);

// "{:04x}:{:04x}"
std::string to_string(VidPid id);

// The name a model's files and folders take in the per-model stores: "1532-0088".
std::string model_file_name(VidPid id);
// The model of such a name: exactly four lower-case hex digits, "-" and four more, as
// model_file_name writes them; none for any other text, so that each model has one name only.
std::optional<VidPid> parse_model_file_name(std::string_view name);

}  // namespace orvik::hid
