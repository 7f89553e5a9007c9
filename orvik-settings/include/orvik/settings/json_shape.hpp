#pragma once
// The shape a file Orvik keeps can have. A settings file, a profile, the effect note or a simulated
// mouse's state is a few levels deep and a few dozen keys wide; a document far deeper or wider is
// no such file, and is refused before it is built: a deep document is copied and printed by
// recursion, one stack frame per level, and an object that keeps its keys in file order pays for
// each new key with a look at all the keys before it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::settings {

inline constexpr std::size_t MAX_JSON_DEPTH = 32;
inline constexpr std::size_t MAX_JSON_OBJECT_KEYS = 256;

// Why the JSON text is deeper or wider than a kept file can be ("nested deeper than 32 levels",
// "an object has more than 256 keys"), found in one pass that builds nothing; none when its shape
// is fine. Syntax is left to the parser that reads it next, which then stops early too.
std::optional<std::string> json_shape_problem(std::string_view text);

}  // namespace orvik::settings
