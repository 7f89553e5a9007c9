#pragma once
// Tells one version of a file from the next where every write makes a new file (written beside it
// and renamed over it): a kept mouse reads its state file again only when its stamp changed.

#include <cstdint>

namespace orvik::sim {

struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::int64_t size = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

}  // namespace orvik::sim
