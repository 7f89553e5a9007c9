/*
 * Keeps one JSON file of Settings per mouse model in the orvik/remembered folder under the user's
 * configuration home. store writes a model's file. load reads one back and refuses it when its
 * shape is broken, its format version is newer than this program reads, it does not parse, or it
 * holds another model's settings. list walks the folder and loads each matching file to name its
 * model and record any problem, and forget removes a file. Every failure comes back as a message
 * that names the file.
 */
#include "orvik/settings/remembered.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/model_id.hpp"
#include "orvik/settings/input_file.hpp"
#include "orvik/settings/json_shape.hpp"
#include "orvik/settings/output_file.hpp"
#include "orvik/settings/user_folders.hpp"
#include "folders.hpp"

namespace orvik::settings {

namespace fs = std::filesystem;

namespace {

// The error number is an argument so that callers can pass errno as captured right after the
// failing call; the result reads "cannot <what> <path>: " followed by the strerror text.
std::string system_failure(std::string_view what, const fs::path& path, int error) {
    return fmt::format("cannot {} {}: {}", what, path.string(), std::strerror(error));
}

// "1532-0088.json" gives 1532:0088; any other name gives nothing.
std::optional<hid::VidPid> model_of_file_name(std::string_view name) {
    constexpr std::string_view SUFFIX = ".json";
    if (!name.ends_with(SUFFIX)) return std::nullopt;
    return hid::parse_model_file_name(name.substr(0, name.size() - SUFFIX.size()));
}

// The format version a document declares when it is newer than this program reads.
std::optional<std::uint64_t> newer_format(std::string_view text) {
    // With exceptions off, text that is not JSON parses to a discarded value, which is not an
    // object, so such text yields nothing here.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    const auto version = doc.find("format_version");
    // A negative, fractional or non-numeric version is not treated as newer; only an unsigned
    // integer is compared.
    if (version == doc.end() || !version->is_number_unsigned()) return std::nullopt;
    const auto number = version->get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(NEWEST_FORMAT_VERSION)) return std::nullopt;
    return number;
}

// Adds the whole seconds and nanoseconds of st_mtim, then casts to the system clock's tick, which
// drops anything finer than that tick.
std::chrono::system_clock::time_point modification_time(const struct stat& info) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

}  // namespace

RememberedStore::RememberedStore(const fs::path& config_home)
    : config_home_(config_home), directory_(config_home / "orvik" / "remembered") {}

std::expected<RememberedStore, std::string> RememberedStore::for_user() {
    auto config_home = user_config_home();
    if (!config_home) return std::unexpected(config_home.error());
    return RememberedStore(*config_home);
}

fs::path RememberedStore::file_of(hid::VidPid model) const {
    return directory_ / (hid::model_file_name(model) + ".json");
}

std::expected<fs::path, std::string> RememberedStore::store(const Settings& settings) const {
    // As the XDG base directory rules ask: a configuration folder made here is the user's alone.
    if (auto made = detail::make_folders_below(config_home_, directory_); !made) return std::unexpected(made.error());
    // The file is chosen by the settings' own model, so storing the same model again writes to the
    // same path.
    const fs::path file = file_of(settings.vid_pid);
    if (auto written = write_file_atomically(file, to_json(settings)); !written) return std::unexpected(written.error());
    return file;
}

std::expected<bool, std::string> RememberedStore::forget(hid::VidPid model) const {
    const fs::path file = file_of(model);
    // Gives true when a file was removed and false when there was none, so forgetting twice is not
    // an error; errno is read before any other call can change it.
    if (::unlink(file.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(system_failure("remove", file, errno));
}

std::expected<std::vector<RememberedEntry>, std::string> RememberedStore::list() const {
    DIR* folder = ::opendir(directory_.c_str());
    if (folder == nullptr) {
        // No folder yet means nothing has been stored, which is an empty list rather than a
        // failure.
        if (errno == ENOENT) return std::vector<RememberedEntry>{};
        return std::unexpected(system_failure("read the folder", directory_, errno));
    }
    std::vector<RememberedEntry> entries;
    while (const dirent* item = ::readdir(folder)) {
        const auto model = model_of_file_name(item->d_name);
        struct stat info {};
        const fs::path file = directory_ / item->d_name;
        // Skips ".", "..", names that map to no model and anything that is not a regular file;
        // stat follows symbolic links, so a link to a regular file is listed.
        if (!model || ::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        RememberedEntry entry{*model, "", modification_time(info), file, std::nullopt};
        // Going through load means a broken, newer or mismatched file is still listed, with load's
        // message as its problem, instead of being dropped.
        auto loaded = load(*model);
        if (!loaded) entry.problem = loaded.error();
        // The name comes first from the built-in catalog, then from the model field of a file that
        // loaded, and otherwise is the fixed text.
        if (const hid::DeviceModel* known = hid::find_model(model->vendor_id, model->product_id))
            entry.model_name = known->name;
        else if (loaded && *loaded && !(*loaded)->model.empty())
            entry.model_name = (*loaded)->model;
        else
            entry.model_name = "unknown model";
        entries.push_back(std::move(entry));
    }
    ::closedir(folder);
    // readdir returns names in no set order, so sorting by path gives a stable listing.
    std::ranges::sort(entries, {}, [](const RememberedEntry& e) { return e.file; });
    return entries;
}

std::expected<std::optional<Settings>, std::string> RememberedStore::load(hid::VidPid model) const {
    const fs::path file = file_of(model);
    auto text = read_settings_text_if_present(file);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::nullopt;
    if (auto shape = json_shape_problem(**text))
        return std::unexpected(fmt::format("{} is broken: {}", file.string(), *shape));
    // A newer format may hold keys this program does not know; its version says all there is.
    if (auto version = newer_format(**text))
        return std::unexpected(fmt::format("{} is from a newer orvik: format version {}, this orvik reads {}",
                                           file.string(), *version, NEWEST_FORMAT_VERSION));
    auto settings = parse(**text);
    if (!settings) return std::unexpected(fmt::format("{} is broken: {}", file.string(), fmt::join(settings.error(), "; ")));
    // Refuses a file whose content names another model, for instance one copied under another
    // model's file name.
    if (settings->vid_pid != model)
        return std::unexpected(fmt::format("{} holds the settings of {}, not of {}", file.string(),
                                           hid::model_label(settings->vid_pid), hid::model_label(model)));
    return std::optional<Settings>(std::move(*settings));
}

}  // namespace orvik::settings
