#include "orvik/settings/input_file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <fmt/format.h>

#include "orvik/hid/file_descriptor.hpp"
#include <sys/stat.h>
#include <unistd.h>

namespace orvik::settings {

namespace {

std::string too_large(std::string_view shown) { return fmt::format("{} is too large for a settings file", shown); }

std::string cannot_read(std::string_view shown, int error) {
    return fmt::format("cannot read {}: {}", shown, std::strerror(error));
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_settings_text_if_present(const std::filesystem::path& path) {
    const std::string shown = path.string();
    // Non-blocking, so that a FIFO without a writer cannot hold us in open() or read(); nothing but
    // a regular file is read, and for it the flag changes nothing.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(cannot_read(shown, errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(cannot_read(shown, errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(fmt::format("{} is a directory, not a settings file", shown));
    if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", shown));
    if (static_cast<std::uintmax_t>(info.st_size) > MAX_SETTINGS_FILE_SIZE) return std::unexpected(too_large(shown));
    if (const int flags = ::fcntl(file.get(), F_GETFL); flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(cannot_read(shown, errno));

    // To the end, though no further than one byte past the bound, for a file that grew since
    // fstat: a file of exactly the bound is still taken.
    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(cannot_read(shown, errno));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > MAX_SETTINGS_FILE_SIZE) return std::unexpected(too_large(shown));
    }
    return text;
}

std::expected<std::string, std::string> read_settings_text(const std::filesystem::path& path) {
    auto text = read_settings_text_if_present(path);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::unexpected(cannot_read(path.string(), ENOENT));
    return std::move(**text);
}

std::expected<std::string, std::string> read_settings_text(std::istream& in, std::string_view shown) {
    std::string text;
    char buffer[16384];
    while (in) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > MAX_SETTINGS_FILE_SIZE) return std::unexpected(too_large(shown));
    }
    if (in.bad()) return std::unexpected(fmt::format("cannot read {}", shown));
    return text;
}

}  // namespace orvik::settings
