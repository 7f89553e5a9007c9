#pragma once
// Which profile a model's mice hold now and why, for the tray's check and `orvik agent status`. A
// mouse cannot be asked which profile it holds, so whoever puts one on it (or its remembered
// settings) notes it here, beside the note of the effects sent:
//
//   $XDG_STATE_HOME/orvik/held/1532-0088     "<reason>\t<profile>\n"  (~/.local/state when unset)
//
// A change of single settings (`orvik set`, a load) leaves the note: the mouse still holds most of
// that profile, and the reason says how it came there.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvik/hid/vid_pid.hpp"

namespace orvik::settings {

enum class HeldReason {
    Remembered,          // the remembered settings were put back (a restore; a profile used is one)
    ChosenByHand,        // `orvik profile use`, the tray's or the window's choice
    ApplicationInFront,  // the agent switched to the profile linked to the application in front
};

struct HeldProfile {
    HeldReason reason = HeldReason::Remembered;
    std::string profile;  // empty: the remembered settings, whatever profile they are
    friend bool operator==(const HeldProfile&, const HeldProfile&) = default;
};

// "remembered", "chosen by hand", "application in front".
std::string_view reason_text(HeldReason reason);

// The folder of the notes.
std::expected<std::filesystem::path, std::string> held_folder();

// Replaces the model's note (atomically; the folder is made as needed).
std::expected<void, std::string> note_held(const std::filesystem::path& folder, hid::VidPid model, const HeldProfile& held);
std::expected<void, std::string> note_held(hid::VidPid model, const HeldProfile& held);

// The model's note; none when there is none or it cannot be read.
std::optional<HeldProfile> read_held(const std::filesystem::path& folder, hid::VidPid model);
std::optional<HeldProfile> read_held(hid::VidPid model);

class ProfileStore;

// The profile the model's mice hold now, and why: the noted one, where a hand choice or the
// application in front put it; otherwise the profile in use of the remembered settings. None when
// they hold no profile that still exists.
struct ProfileOnMouse {
    std::string profile;
    HeldReason reason = HeldReason::Remembered;
};
std::optional<ProfileOnMouse> profile_on_mouse(const ProfileStore& store, hid::VidPid model);

}  // namespace orvik::settings
