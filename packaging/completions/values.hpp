#pragma once
// The values a shell offers for an option or argument, chosen by the name of its value.

#include <string_view>

#include "command_tree.hpp"

namespace orvik::completions {

// "VID:PID": the catalog's models; "EFFECT": the effect names; "HZ": the catalog's polling rates;
// "NAME|all": the catalog's lighting zones and all; "NAME", "OLD": the stored profiles' names;
// "DIR", "FILE", "PATH": the file system; anything else: nothing to offer.
Values values_named(std::string_view value_name);

}  // namespace orvik::completions
