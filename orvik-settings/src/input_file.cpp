#include "orvik/settings/input_file.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvik::settings {

namespace {

std::string too_large(std::string_view shown) { return fmt::format("{} is too large for a settings file", shown); }

}  // namespace

std::expected<std::string, std::string> read_settings_text(const std::filesystem::path& path) {
    const std::string shown = path.string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("cannot read {}: {}", shown, std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(fmt::format("{} is a directory, not a settings file", shown));
    }
    // Read one byte past the bound: a file of exactly the bound is still taken.
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return std::unexpected(fmt::format("cannot read {}: {}", shown, std::strerror(error)));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > MAX_SETTINGS_FILE_SIZE) {
            ::close(fd);
            return std::unexpected(too_large(shown));
        }
    }
    ::close(fd);
    return text;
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
