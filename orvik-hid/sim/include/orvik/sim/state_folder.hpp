#pragma once
// Simulated mice that outlive the process: each mouse's state in a small file of a folder of the
// user's, so that every --simulate program of that user sees the same mouse, as with a real one.
//
// Per mouse (key "1532-0088"; a second mouse of the same model "1532-0088-2"):
//   <key>.state  what the mouse holds and how often it was plugged in (JSON, replaced atomically)
//   <key>.lock   flocked around every read-modify-write of the state file
//   <key>.node   the mouse's node: present while it is plugged in. Programs flock it around their
//                exchanges exactly as they do a real hidraw node, and its coming and going is the
//                hotplug announcement (see watch_state_folder).
//   home/        what the demo's programs store where a real run stores it in the user's folders:
//                home/config (remembered settings, profiles) and home/state (the effect note).
// No state file means a fresh mouse: it starts from the model's defaults, plugged in.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/error.hpp"
#include "orvik/hid/file_descriptor.hpp"
#include "orvik/hid/hotplug.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "orvik/sim/file_stamp.hpp"
#include "orvik/sim/virtual_mouse.hpp"

namespace orvik::sim {

// $XDG_RUNTIME_DIR/orvik/sim; without that variable /tmp/orvik-sim-<uid> (the folder must then be
// the user's own, mode 0700, not a link).
std::expected<std::filesystem::path, std::string> default_state_folder();

// "1532-0088" for the first mouse of a model, "1532-0088-2" for the second.
std::string mouse_key(hid::VidPid id, std::size_t occurrence = 1);
// The model's ids from a key (or a node file's name without ".node"); empty when it is none.
std::optional<hid::VidPid> key_model(std::string_view key);

// What a demo mouse starts with: the model's defaults, a plausible serial, 80 % and charging.
MouseState demo_state(const hid::DeviceModel& model, std::uint32_t serial_number = 4182);

// The state of one mouse as kept in its file.
struct StoredMouse {
    MouseState state;
    std::uint64_t generation = 1;  // counts plug-ins: a handle of an earlier one is dead
};

class StateFolder {
public:
    // Creates the folder (mode 0700) when missing.
    static std::expected<StateFolder, std::string> open(std::filesystem::path folder);

    const std::filesystem::path& path() const { return folder_; }
    std::filesystem::path node_path(const std::string& key) const { return folder_ / (key + ".node"); }
    std::filesystem::path state_path(const std::string& key) const { return folder_ / (key + ".state"); }
    std::filesystem::path home() const { return demo_home(folder_); }
    static std::filesystem::path demo_home(const std::filesystem::path& folder) { return folder / "home"; }

    // Forgets what the demo's programs stored in home(): a fresh demo. False when there was nothing.
    std::expected<bool, std::string> forget_home() const;

    // Holds a mouse's state lock until destroyed.
    class Lock {
    public:
        explicit Lock(FileDescriptor fd) : fd_(std::move(fd)) {}

    private:
        FileDescriptor fd_;
    };
    Lock lock(const std::string& key) const;

    // The mouse's state; empty when it has none yet; an error text when the file is unreadable,
    // broken or of another model.
    std::expected<std::optional<StoredMouse>, std::string> read(const std::string& key,
                                                                const hid::DeviceModel& model) const;
    std::expected<void, std::string> write(const std::string& key, const hid::DeviceModel& model,
                                           const StoredMouse& stored) const;
    bool plugged(const std::string& key) const;
    // The state file's stamp; none when there is no file.
    std::optional<FileStamp> stamp(const std::string& key) const;
    std::expected<void, std::string> set_plugged(const std::string& key, bool plugged) const;

    // With the lock held: the stored state, or (none yet, or a broken file, which is kept beside as
    // <key>.state.broken and named in `warning`) `fresh`, written and plugged in.
    struct Loaded {
        StoredMouse stored;
        std::optional<std::string> warning;
    };
    Loaded load_or_create(const std::string& key, const hid::DeviceModel& model, const MouseState& fresh) const;

    // Every key with a state file, sorted.
    std::vector<std::string> keys() const;

private:
    explicit StateFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

// Announcements from the folder (inotify): a node file created is an Add of that node with the
// model's ids, one removed a Remove; a lost queue an Overflow.
std::expected<std::unique_ptr<hid::HotplugSource>, hid::BackendFailure> watch_state_folder(
    const std::filesystem::path& folder);

}  // namespace orvik::sim
