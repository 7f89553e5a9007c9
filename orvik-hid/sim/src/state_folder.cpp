// The folder of simulated mice: where it is, the state files, their locks and node files.
#include "orvik/sim/state_folder.hpp"
#include "orvik/hid/model_id.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvik/settings/input_file.hpp"
#include "orvik/settings/json_shape.hpp"
#include "orvik/settings/output_file.hpp"

namespace orvik::sim {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view FORMAT = "orvik simulated mouse";
constexpr int FORMAT_VERSION = 1;
std::string errno_text(int error) { return std::strerror(error); }

// A folder of our own: created 0700 where missing, refused when it is a link or another user's.
std::expected<void, std::string> ensure_private_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
    struct stat st {};
    // lstat is used rather than stat, so a symbolic link in the folder's place is reported as not
    // a folder instead of being followed.
    if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(fmt::format("{}: {}", folder.string(), errno_text(errno)));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", folder.string()));
    // Ownership is compared with the effective uid, the identity that will create the files
    // inside.
    if (st.st_uid != ::geteuid()) return std::unexpected(fmt::format("{} belongs to another user", folder.string()));
    // Group and other bits are cleared only when some are set, so a folder already at 0700 is left
    // untouched.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected(fmt::format("{}: {}", folder.string(), errno_text(errno)));
    return {};
}

// A whole number from the object, within [0, max].
std::uint64_t number(const json& object, const char* key, std::uint64_t max) {
    const json& value = object.at(key);
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max)
        throw std::out_of_range(fmt::format("\"{}\" is not a whole number from 0 to {}", key, max));
    return value.get<std::uint64_t>();
}

// The cast cannot narrow, because number already capped the value at T's maximum. E.g.
// small<std::uint8_t> accepts 0 to 255.
template <class T>
T small(const json& object, const char* key) {
    return static_cast<T>(number(object, key, std::numeric_limits<T>::max()));
}

// Zone ids become string keys, since JSON object keys are strings, and from_json parses them back.
// effect_code and static_colour are written only when set; from_json treats their absence as
// unset.
json to_json(const hid::DeviceModel& model, const StoredMouse& stored) {
    const MouseState& s = stored.state;
    json stages = json::array();
    for (const StageRecord& r : s.stages) stages.push_back({{"number", r.number}, {"x", r.x}, {"y", r.y}});
    json brightness = json::object();
    for (const auto& [zone, value] : s.brightness) brightness[std::to_string(zone)] = value;
    json out = {
        {"format", FORMAT},
        {"version", FORMAT_VERSION},
        {"vid_pid", hid::to_string(hid::id_of(model))},
        {"generation", stored.generation},
        {"dpi_x", s.dpi_x},
        {"dpi_y", s.dpi_y},
        {"stages", stages},
        {"active_stage", s.active_stage},
        {"polling_code", s.polling_code},
        {"brightness", brightness},
        {"effect", s.effect},
        {"idle_seconds", s.idle_seconds},
        {"battery_raw", s.battery_raw},
        {"charging", s.charging},
        {"threshold_raw", s.threshold_raw},
        {"serial", s.serial},
        {"firmware", {s.firmware_major, s.firmware_minor}},
    };
    if (s.effect_code) out["effect_code"] = *s.effect_code;
    if (s.static_colour) out["static_colour"] = *s.static_colour;
    return out;
}

// Any missing key, wrong type or out-of-range value throws, and read turns that into an error
// text. A file naming another model's vid_pid is refused instead of being loaded.
StoredMouse from_json(const json& in, const hid::DeviceModel& model) {
    if (!in.is_object() || in.value("format", std::string{}) != FORMAT)
        throw std::invalid_argument("not the state of a simulated mouse");
    // The version is capped at 1000 first, so a huge or negative value fails with a range message
    // before the version comparison.
    if (number(in, "version", 1000) != FORMAT_VERSION)
        throw std::invalid_argument(fmt::format("format version {} is not {}", in.at("version").dump(), FORMAT_VERSION));
    const std::string own = hid::to_string(hid::id_of(model));
    const std::string id = in.at("vid_pid").get<std::string>();
    if (id != own) throw std::invalid_argument(fmt::format("it holds a {} mouse, not a {}", id, own));
    StoredMouse out;
    MouseState& s = out.state;
    // The generation is stored as a JSON number but bounded to the uint32 range.
    out.generation = number(in, "generation", std::numeric_limits<std::uint32_t>::max());
    s.dpi_x = small<std::uint16_t>(in, "dpi_x");
    s.dpi_y = small<std::uint16_t>(in, "dpi_y");
    const json& stages = in.at("stages");
    // At most MAX_STAGE_RECORDS stages are accepted. Each entry must then pass the same range
    // checks as the top-level fields.
    if (!stages.is_array() || stages.size() > MAX_STAGE_RECORDS) throw std::invalid_argument("\"stages\" is no list of stages");
    for (const json& r : stages)
        s.stages.push_back({small<std::uint8_t>(r, "number"), small<std::uint16_t>(r, "x"), small<std::uint16_t>(r, "y")});
    s.active_stage = small<std::uint8_t>(in, "active_stage");
    s.polling_code = small<std::uint8_t>(in, "polling_code");
    for (const auto& [zone, value] : in.at("brightness").items()) {
        // The value starts out of range, and the checks require the whole key to be digits. E.g.
        // "3" passes, while "3a", "" and "256" are refused.
        unsigned id_number = 256;
        const auto parsed = std::from_chars(zone.data(), zone.data() + zone.size(), id_number);
        if (parsed.ec != std::errc{} || parsed.ptr != zone.data() + zone.size() || id_number > 255 ||
            !value.is_number_unsigned() || value.get<unsigned>() > 255)
            throw std::invalid_argument(fmt::format("brightness of zone \"{}\" is not 0 to 255", zone));
        s.brightness[static_cast<std::uint8_t>(id_number)] = value.get<std::uint8_t>();
    }
    const json& effect = in.at("effect");
    // At most ARGS_LEN bytes, one per request argument byte. Each element must be 0 to 255.
    if (!effect.is_array() || effect.size() > ARGS_LEN) throw std::invalid_argument("\"effect\" is no list of bytes");
    for (std::size_t i = 0; i < effect.size(); ++i) {
        if (!effect[i].is_number_unsigned() || effect[i].get<unsigned>() > 255)
            throw std::invalid_argument("\"effect\" is no list of bytes");
        s.effect.push_back(effect[i].get<std::uint8_t>());
    }
    if (in.contains("effect_code")) s.effect_code = small<std::uint8_t>(in, "effect_code");
    if (in.contains("static_colour")) {
        const json& c = in.at("static_colour");
        if (!c.is_array() || c.size() != 3) throw std::invalid_argument("\"static_colour\" is no colour");
        s.static_colour = Colour{};
        for (std::size_t i = 0; i < 3; ++i) {
            if (!c[i].is_number_unsigned() || c[i].get<unsigned>() > 255)
                throw std::invalid_argument("\"static_colour\" is no colour");
            (*s.static_colour)[i] = c[i].get<std::uint8_t>();
        }
    }
    s.idle_seconds = small<std::uint16_t>(in, "idle_seconds");
    s.battery_raw = small<std::uint8_t>(in, "battery_raw");
    // get<bool> throws for anything that is not a JSON boolean, such as 0 or "true".
    s.charging = in.at("charging").get<bool>();
    s.threshold_raw = small<std::uint8_t>(in, "threshold_raw");
    s.serial = in.at("serial").get<std::string>();
    const json& firmware = in.at("firmware");
    if (!firmware.is_array() || firmware.size() != 2) throw std::invalid_argument("\"firmware\" is no version");
    // Both parts must be whole numbers from 0 to 255 before they are narrowed below.
    for (const json& part : firmware)
        if (!part.is_number_unsigned() || part.get<unsigned>() > 255) throw std::invalid_argument("\"firmware\" is no version");
    s.firmware_major = firmware[0].get<std::uint8_t>();
    s.firmware_minor = firmware[1].get<std::uint8_t>();
    return out;
}

}  // namespace

// An unset, empty or relative XDG_RUNTIME_DIR is ignored. The fallback under the temp directory
// carries the effective uid in its name, so different users get different folders.
std::expected<fs::path, std::string> default_state_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/') return fs::path(runtime) / "orvik" / "sim";
    // No session folder (a cron job, a plain su): one of our own in /tmp, checked on opening.
    return fs::temp_directory_path() / fmt::format("orvik-sim-{}", ::geteuid());
}

// Occurrence 1 gives the bare model file name, and later ones append a suffix. E.g. occurrence 2
// appends "-2", and key_model reads the model back from the first nine characters.
std::string mouse_key(hid::VidPid id, std::size_t occurrence) {
    std::string key = hid::model_file_name(id);
    if (occurrence > 1) key += fmt::format("-{}", occurrence);
    return key;
}

// The first nine characters name the model, and anything after them must start with '-'. A shorter
// key is passed whole to parse_model_file_name. The suffix itself is not checked.
std::optional<hid::VidPid> key_model(std::string_view key) {
    if (key.size() > 9 && key[9] != '-') return std::nullopt;
    return hid::parse_model_file_name(key.substr(0, 9));
}

// The number is zero-padded to five digits after the fixed prefix. E.g. 4182 becomes 04182 and 7
// becomes 00007.
MouseState demo_state(const hid::DeviceModel& model, std::uint32_t serial_number) {
    MouseState state = MouseState::defaults_for(model);
    state.serial = fmt::format("PM2317H{:05}", serial_number);
    state.battery_raw = 204;  // 80 %
    state.charging = true;
    return state;
}

// The folder is created or checked before any StateFolder exists, and a refused folder gives only
// an error text.
std::expected<StateFolder, std::string> StateFolder::open(fs::path folder) {
    if (auto made = ensure_private_folder(folder); !made) return std::unexpected(made.error());
    return StateFolder(std::move(folder));
}

// There is one lock file per key, next to the state file. flock blocks until the lock is exclusive
// and is retried when a signal interrupts it. The lock lasts while the returned Lock holds the
// descriptor.
StateFolder::Lock StateFolder::lock(const std::string& key) const {
    const fs::path path = folder_ / (key + ".lock");
    // O_NOFOLLOW makes the open fail if the lock path is a symbolic link. The invalid descriptor
    // then yields a Lock that holds nothing.
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // A read-only folder gives no lock: the files below fail with their own message.
    if (fd.valid())
        while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    return Lock(std::move(fd));
}

// There are three outcomes: no file gives an empty optional, a valid file gives a StoredMouse, and
// anything unreadable or malformed gives an error text naming the path.
std::expected<std::optional<StoredMouse>, std::string> StateFolder::read(const std::string& key,
                                                                         const hid::DeviceModel& model) const {
    const fs::path path = state_path(key);
    auto text = settings::read_settings_text_if_present(path);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::optional<StoredMouse>{};
    if (auto shape = settings::json_shape_problem(**text))
        return std::unexpected(fmt::format("{} is not a simulated mouse's state: {}", path.string(), *shape));
    try {
        return std::optional<StoredMouse>(from_json(json::parse(**text), model));
    } catch (const std::exception& error) {
        // nlohmann's texts start with their own "[json.exception...]" tag: keep what follows it.
        std::string why = error.what();
        if (why.starts_with("[json.exception")) {
            // E.g. "[json.exception.out_of_range.403] key 'x' not found" becomes "key 'x' not
            // found".
            if (const auto end = why.find("] "); end != std::string::npos) why.erase(0, end + 2);
        }
        return std::unexpected(fmt::format("{} is not a simulated mouse's state: {}", path.string(), why));
    }
}

std::expected<void, std::string> StateFolder::write(const std::string& key, const hid::DeviceModel& model,
                                                    const StoredMouse& stored) const {
    // The state is written with a two-space indent and a final newline.
    return settings::write_file_atomically(state_path(key), to_json(model, stored).dump(2) + "\n");
}

// Gives true only when something was removed; a home that does not exist gives false, not an
// error.
std::expected<bool, std::string> StateFolder::forget_home() const {
    std::error_code ec;
    const auto removed = fs::remove_all(home(), ec);
    if (ec) return std::unexpected(fmt::format("cannot remove {}: {}", home().string(), ec.message()));
    return removed > 0;
}

// Device, inode, nanosecond mtime and size are combined. A file replaced by rename (new inode) or
// rewritten within the same second both count as changed. A missing file gives nullopt.
std::optional<FileStamp> StateFolder::stamp(const std::string& key) const {
    struct stat st {};
    if (::stat(state_path(key).c_str(), &st) != 0) return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
}

// The node counts only as a regular file. Since lstat is used, a symbolic link there reads as
// unplugged.
bool StateFolder::plugged(const std::string& key) const {
    struct stat st {};
    return ::lstat(node_path(key).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Plugging creates an empty node file if none is there and leaves an existing one alone.
// Unplugging removes it, and a file that is already gone is not an error.
std::expected<void, std::string> StateFolder::set_plugged(const std::string& key, bool plugged) const {
    const fs::path node = node_path(key);
    if (plugged) {
        const int fd = ::open(node.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", node.string(), errno_text(errno)));
        ::close(fd);
    } else if (::unlink(node.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(fmt::format("cannot remove {}: {}", node.string(), errno_text(errno)));
    }
    return {};
}

// A valid file is returned as it is. A malformed one is renamed to .broken when possible, and
// then, like a missing file, replaced by `fresh` at generation 1 and marked plugged. If that write
// fails, the warning is extended and no node file is made.
StateFolder::Loaded StateFolder::load_or_create(const std::string& key, const hid::DeviceModel& model,
                                                const MouseState& fresh) const {
    Loaded loaded;
    auto stored = read(key, model);
    if (stored && *stored) {
        loaded.stored = **stored;
        return loaded;
    }
    if (!stored) {
        const fs::path broken = state_path(key).string() + ".broken";
        std::error_code ec;
        fs::rename(state_path(key), broken, ec);
        loaded.warning = fmt::format("{}; {}the simulated mouse starts again from the model's defaults", stored.error(),
                                     ec ? "" : fmt::format("kept as {}, ", broken.string()));
    }
    loaded.stored = StoredMouse{.state = fresh, .generation = 1};
    if (auto written = write(key, model, loaded.stored); !written) {
        loaded.warning = loaded.warning ? *loaded.warning + "; " + written.error() : written.error();
        return loaded;
    }
    (void)set_plugged(key, true);
    return loaded;
}

// Only *.state files whose stem parses as a model key are listed, sorted. If the folder cannot be
// read, ec ends the iteration at once and the list is empty.
std::vector<std::string> StateFolder::keys() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_, ec)) {
        const fs::path name = entry.path().filename();
        if (name.extension() == ".state" && key_model(name.stem().string())) out.push_back(name.stem().string());
    }
    std::ranges::sort(out);
    return out;
}

}  // namespace orvik::sim
