#pragma once
// Folders made on the way to a file the library writes.

#include <expected>
#include <filesystem>
#include <string>

#include <sys/types.h>

#include "orvik/hid/file_descriptor.hpp"

namespace orvik::settings::detail {

// A base folder of the user's and any missing parents of it, each made private to the user (0700,
// less the umask), as the XDG base directory rules ask; std::filesystem makes folders only with
// the umask's mode.
std::expected<void, std::string> make_private_folders(const std::filesystem::path& folder);

// `folder` below the base folder `base`: the base made as above, the rest as the umask allows.
std::expected<void, std::string> make_folders_below(const std::filesystem::path& base,
                                                   const std::filesystem::path& folder);

// An exclusive lock on a folder for as long as it lives, so that two programs replacing a file in
// it one after the other both keep their change. Where the folder cannot be opened, no lock.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder);

private:
    FileDescriptor fd_;
};

}  // namespace orvik::settings::detail
