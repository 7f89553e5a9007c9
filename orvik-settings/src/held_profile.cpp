/*
 * Records which profile is held on a mouse and why, one file per model in a private "held" folder
 * under the state folder. Each file holds a reason word, a tab, the profile name and a newline;
 * note_held writes it atomically and read_held reads it back. profile_on_mouse combines that note
 * with the profile store.
 */
#include "orvik/settings/held_profile.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "folders.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "orvik/settings/input_file.hpp"
#include "orvik/settings/output_file.hpp"
#include "orvik/settings/profiles.hpp"
#include "orvik/settings/state.hpp"

namespace orvik::settings {

namespace {

// Indexed by HeldReason's value on both write and read, so this order must match the enumerators'.
constexpr std::array<std::string_view, 3> REASON_WORDS{"remembered", "by-hand", "in-front"};


}  // namespace

std::string_view reason_text(HeldReason reason) {
    switch (reason) {
    case HeldReason::Remembered: return "remembered";
    case HeldReason::ChosenByHand: return "chosen by hand";
    case HeldReason::ApplicationInFront: return "application in front";
    }
    // Reached only for a value outside the enumerators.
    return "remembered";
}

std::expected<std::filesystem::path, std::string> held_folder() {
    auto state = state_folder();
    if (!state) return std::unexpected(state.error());
    return *state / "held";
}

std::expected<void, std::string> note_held(const std::filesystem::path& folder, hid::VidPid model, const HeldProfile& held) {
    if (auto made = detail::make_private_folders(folder); !made) return std::unexpected(made.error());
    return write_file_atomically(folder / hid::model_file_name(model),
                                 fmt::format("{}\t{}\n", REASON_WORDS[static_cast<std::size_t>(held.reason)], held.profile));
}

std::expected<void, std::string> note_held(hid::VidPid model, const HeldProfile& held) {
    auto folder = held_folder();
    if (!folder) return std::unexpected(folder.error());
    return note_held(*folder, model, held);
}

std::optional<HeldProfile> read_held(const std::filesystem::path& folder, hid::VidPid model) {
    auto read = read_settings_text_if_present(folder / hid::model_file_name(model));
    if (!read || !*read) return std::nullopt;
    const std::string& text = **read;
    const std::size_t tab = text.find('\t');
    // A file with no tab or no final newline, such as one cut short, reads as no note.
    if (tab == std::string::npos || !text.ends_with('\n')) return std::nullopt;
    HeldProfile held;
    const std::string_view word(text.data(), tab);
    std::size_t index = 0;
    while (index < REASON_WORDS.size() && REASON_WORDS[index] != word) ++index;
    if (index == REASON_WORDS.size()) return std::nullopt;
    held.reason = static_cast<HeldReason>(index);
    // Drops the tab and the final newline: for "by-hand\tgaming\n" (15 bytes, tab at 7), the name
    // is the 6 bytes from 8, "gaming".
    held.profile = text.substr(tab + 1, text.size() - tab - 2);
    return held;
}

std::optional<ProfileOnMouse> profile_on_mouse(const ProfileStore& store, hid::VidPid model) {
    const std::optional<HeldProfile> held = read_held(model);
    // A note whose reason is not Remembered must name a profile still in the store; if that
    // profile is gone, nothing is reported rather than the profile in use.
    if (held && held->reason != HeldReason::Remembered && !held->profile.empty()) {
        const auto names = store.list(model);
        if (names && std::ranges::find(*names, held->profile) != names->end())
            return ProfileOnMouse{held->profile, held->reason};
        return std::nullopt;
    }
    auto in_use = store.profile_in_use(model);
    if (!in_use) return std::nullopt;
    // Otherwise the store's profile in use is reported, with the note's reason if there was one.
    return ProfileOnMouse{std::move(*in_use), held ? held->reason : HeldReason::Remembered};
}

std::optional<HeldProfile> read_held(hid::VidPid model) {
    auto folder = held_folder();
    if (!folder) return std::nullopt;
    return read_held(*folder, model);
}

}  // namespace orvik::settings
