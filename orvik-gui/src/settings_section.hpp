#pragma once
// The Overview's section below the mouse's values: save the settings to a file, load them from
// one, and whether the agent runs. Files are chosen through the desktop's file chooser; where no
// chooser answers, a path is typed into the window.

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "agent_presence.hpp"
#include "file_chooser.hpp"
#include "settings_transfer.hpp"

namespace orvik::gui {

struct ConfiguratorApp;

struct SettingsSectionState {
    PortalFileChooser chooser;
    // The file being chosen for: a chooser waited for, or the typed path.
    std::optional<FileChoiceKind> choosing;
    // No chooser answered: why, and the path field shown instead.
    std::optional<std::string> no_chooser;
    std::array<char, 4096> typed_path{};
    bool typed_path_refused = false;  // the file typed was refused: the field takes the keys again
    // The folder of the file chosen last: where the next dialog opens (the home folder at first).
    std::string last_folder;

    // This model's remembered settings as last looked at: when they were stored, if they are.
    std::optional<std::chrono::system_clock::time_point> remembered;
    std::optional<std::chrono::steady_clock::time_point> remembered_checked;
    const void* remembered_model = nullptr;

    AgentPresence agent;
    std::optional<std::chrono::steady_clock::time_point> agent_asked;
};

// How often the agent's state is asked again, and the remembered file looked at, while the
// section is shown.
inline constexpr std::chrono::seconds AGENT_CHECK_INTERVAL{5};

void draw_settings_section(ConfiguratorApp& app);

// An action's outcome in the window: its text in the status line, or as the error; a lost mouse
// is let go.
void report(ConfiguratorApp& app, const TransferOutcome& outcome);

}  // namespace orvik::gui
