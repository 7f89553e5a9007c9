#pragma once
// The exit statuses of every Orvik program.

namespace orvik {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_DEVICE_OR_SYSTEM = 1;  // a device or system failure
inline constexpr int EXIT_USAGE = 2;             // a usage error

}  // namespace orvik
