#pragma once
// Text from a mouse or the system on its way to a terminal or a log: one escaping rule for all.

#include <string>
#include <string_view>

namespace orvik::hid {

// Control characters (C0, DEL, C1) and bytes that are not UTF-8 become \xNN (\u0080 to \u009f for
// C1), so a serial or a node path cannot move the cursor or rewrite the screen. Everything else is
// kept as it is.
std::string printable(std::string_view text);

// printable() between double quotes, with `"` and `\` escaped as well: the quoted text reads back
// without ambiguity, whatever bytes it holds.
std::string quoted(std::string_view text);

}  // namespace orvik::hid
