#pragma once
// Folders made on the way to a file the library writes.

#include <expected>
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace orvik::settings::detail {

// The folder and any missing parents of it, each made with `mode` (less the umask).
std::expected<void, std::string> make_folders(const std::filesystem::path& folder, mode_t mode);

// An exclusive lock on a folder for as long as it lives, so that two programs replacing a file in
// it one after the other both keep their change. Where the folder cannot be opened, no lock.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

}  // namespace orvik::settings::detail
