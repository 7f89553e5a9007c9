#include "settings_section.hpp"

#include <algorithm>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "app.hpp"
#include "settings_transfer.hpp"
#include "ui.hpp"

namespace orvik::gui {

namespace {

constexpr std::chrono::milliseconds BUS_POLL_INTERVAL{100};
constexpr float PATH_FIELD_WIDTH = 320;

void want_frame_within(ConfiguratorApp& app, std::chrono::milliseconds within) {
    app.redraw_request = app.redraw_request ? std::min(*app.redraw_request, within) : within;
}

void run_transfer(ConfiguratorApp& app, FileChoiceKind kind, const std::filesystem::path& path) {
    if (!app.device_handle) return;
    app.status_note.reset();
    const TransferOutcome outcome = kind == FileChoiceKind::Save ? save_settings(*app.device_handle, path)
                                                                 : load_settings(*app.device_handle, path);
    if (outcome.lost) {
        app.device_handle.reset();
        app.last_error = std::string(DISCONNECTED_TEXT);
        return;
    }
    if (outcome.done) {
        app.last_error.reset();
        app.status_note = outcome.text;
    } else {
        app.last_error = outcome.text;
    }
    // The pages show what the mouse holds now, all of a load or the part that was sent.
    if (kind == FileChoiceKind::Open && outcome.sent) app.reread_mouse();
}

void start_choosing(ConfiguratorApp& app, FileChoiceKind kind) {
    SettingsSectionState& s = app.settings_section;
    s.choosing = kind;
    const std::string suggested = fmt::format("{}.json", app.snapshot.model_name);
    const std::optional<FileChoice> at_once = s.chooser.start(
        kind, kind == FileChoiceKind::Save ? "Save the mouse's settings" : "Load settings into the mouse", suggested);
    if (at_once) {
        s.no_chooser = at_once->reason;
        if (at_once->outcome != FileChoice::Outcome::NoPortal) s.choosing.reset();
    }
}

// The chooser's answer, once it has come.
void take_choice(ConfiguratorApp& app) {
    SettingsSectionState& s = app.settings_section;
    if (!s.chooser.waiting()) return;
    const std::optional<FileChoice> choice = s.chooser.poll();
    if (!choice) {
        want_frame_within(app, BUS_POLL_INTERVAL);
        return;
    }
    const FileChoiceKind kind = s.choosing.value_or(FileChoiceKind::Open);
    switch (choice->outcome) {
    case FileChoice::Outcome::Chosen:
        s.choosing.reset();
        run_transfer(app, kind, choice->path);
        break;
    case FileChoice::Outcome::Cancelled: s.choosing.reset(); break;
    case FileChoice::Outcome::NoPortal: s.no_chooser = choice->reason; break;
    }
}

void path_field(ConfiguratorApp& app) {
    SettingsSectionState& s = app.settings_section;
    const FileChoiceKind kind = *s.choosing;
    ui::hint(fmt::format("No file chooser answered ({}). The file's path:", *s.no_chooser));
    ui::Row row;
    const bool entered = ui::text_field("settings_path", s.typed_path.data(), s.typed_path.size(), PATH_FIELD_WIDTH);
    const bool pressed = ui::button(kind == FileChoiceKind::Save ? "Save##typed" : "Load##typed");
    if ((entered || pressed) && s.typed_path[0] != '\0') {
        const std::filesystem::path path(s.typed_path.data());
        s.choosing.reset();
        s.no_chooser.reset();
        run_transfer(app, kind, path);
        return;
    }
    if (ui::button("Cancel##typed")) {
        s.choosing.reset();
        s.no_chooser.reset();
    }
}

std::string agent_line(ConfiguratorApp& app) {
    SettingsSectionState& s = app.settings_section;
    // Never in the first frame: the window's start-up does not wait for the session bus.
    const auto now = std::chrono::steady_clock::now();
    if (ImGui::GetFrameCount() > 1 && !s.agent.asking() && (!s.agent_asked || now - *s.agent_asked >= AGENT_CHECK_INTERVAL)) {
        s.agent_asked = now;
        s.agent.ask();
    }
    s.agent.poll();
    if (s.agent.asking()) want_frame_within(app, BUS_POLL_INTERVAL);
    if (!s.agent.running()) return "Checking whether the agent is running…";
    return *s.agent.running() ? "The agent is running: it puts remembered settings back when the mouse returns."
                              : "The agent is not running: remembered settings are put back only by orvik restore.";
}

}  // namespace

void draw_settings_section(ConfiguratorApp& app) {
    SettingsSectionState& s = app.settings_section;
    take_choice(app);

    ui::space(16);
    ui::separator();
    ui::space(8);
    {
        // One file at a time: while a chooser is up, its buttons wait.
        const ui::Disabled busy(s.choosing.has_value());
        ui::Row row;
        if (ui::button("Save to file…") && !s.choosing) start_choosing(app, FileChoiceKind::Save);
        if (ui::button("Load from file…") && !s.choosing) start_choosing(app, FileChoiceKind::Open);
    }
    if (s.choosing && s.no_chooser) path_field(app);
    ui::label(agent_line(app));
}

}  // namespace orvik::gui
