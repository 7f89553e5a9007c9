#pragma once
// The Overview's profile row, below the settings section: the model's named profiles in a choice
// (choosing one uses it, as `orvik profile use`), "Save as profile…" with a name field, and
// Delete for the profile shown.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvik::gui {

struct ConfiguratorApp;

struct ProfileRowState {
    // The model's profiles and the one in use, as last looked at.
    std::vector<std::string> names;
    std::optional<std::string> in_use;
    std::optional<std::chrono::steady_clock::time_point> checked;
    const void* checked_model = nullptr;
    // The profile the choice shows: the last chosen or saved, else the one in use.
    std::optional<std::string> shown;
    // "Save as profile…" pressed: the name field is open.
    bool naming = false;
    std::array<char, 128> name{};
    bool name_refused = false;  // the name was refused: the field takes the keys again
    // Delete pressed: waiting for the confirmation.
    bool confirming_delete = false;
    // A name that is taken was entered: waiting for the confirmation to replace that profile.
    bool confirming_replace = false;
};

void draw_profile_row(ConfiguratorApp& app);

}  // namespace orvik::gui
