/*
 * Draws the settings section under the mouse's values and carries its actions out: saving to a
 * file, loading from one, remembering, forgetting and restoring settings, and a status line about
 * the agent. draw_settings_section runs every frame in a fixed order. It takes the file chooser's
 * answer first, then draws the Save and Load buttons, the typed path field, the remembered buttons
 * and the status line. All state between frames lives in app.settings_section: `choosing` marks a
 * pending file action, and `no_chooser` swaps the chooser for a typed path. Each action's result
 * goes through report, and a request for a frame keeps answers from the bus coming while the
 * window would otherwise sleep.
 */
#include "settings_section.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <imgui.h>

#include "app.hpp"
#include "remembered_restore.hpp"
#include "settings_transfer.hpp"
#include "ui.hpp"

namespace orvik::gui {

namespace {

// How soon a frame is asked for while a chooser or agent answer is still awaited.
constexpr std::chrono::milliseconds BUS_POLL_INTERVAL{100};
constexpr float PATH_FIELD_WIDTH = 320;

// Keeps the earliest of the pending request and this one and never lengthens it: with 2000 ms
// pending and 100 ms asked, 100 ms stays; with 50 ms pending, 50 ms stays.
void want_frame_within(ConfiguratorApp& app, std::chrono::milliseconds within) {
    app.redraw_request = app.redraw_request ? std::min(*app.redraw_request, within) : within;
}

// "~" and "~/…" mean the home folder, as in a shell.
std::filesystem::path expand_home(std::string_view typed) {
    // With HOME=/home/u, "~" gives /home/u and "~/m.json" gives /home/u/m.json. When HOME is unset
    // or empty, any text, "~" included, is taken as typed.
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0' || !typed.starts_with('~')) return std::filesystem::path(typed);
    if (typed.size() == 1) return std::filesystem::path(home);
    if (typed[1] != '/') return std::filesystem::path(typed);  // "~user" is left alone
    return std::filesystem::path(home) / typed.substr(2);
}

// Whether the file was saved or loaded.
bool run_transfer(ConfiguratorApp& app, FileChoiceKind kind, const std::filesystem::path& path) {
    // Without an open mouse nothing is tried or changed; path_field then treats the missing handle
    // as the end of the choice.
    if (!app.device_handle) return false;
    // Kept even when the transfer fails. A bare file name has an empty parent, so the next dialog
    // falls back to HOME.
    app.settings_section.last_folder = path.parent_path().string();
    // report sets the error on failure without touching the note, so an older success note is
    // cleared here first.
    app.status_note.reset();
    const TransferOutcome outcome = kind == FileChoiceKind::Save ? save_settings(*app.device_handle, path)
                                                                 : load_settings(*app.device_handle, path);
    report(app, outcome);
    // A lost mouse has already been let go by report, so there is nothing to read back.
    if (outcome.lost) return false;
    // The pages show what the mouse holds now, all of a load or the part that was sent.
    if (kind == FileChoiceKind::Open && outcome.sent) app.reread_mouse();
    return outcome.done;
}

// The suggested name is the model's name with ".json". The folder is the last one used, else HOME,
// else empty. The chooser may answer at once: its reason is kept, and only NoPortal keeps
// `choosing`, which together with `no_chooser` brings up the typed path field.
void start_choosing(ConfiguratorApp& app, FileChoiceKind kind) {
    SettingsSectionState& s = app.settings_section;
    s.choosing = kind;
    const std::string suggested = fmt::format("{}.json", app.snapshot.model_name);
    const char* home = std::getenv("HOME");
    const std::string folder = !s.last_folder.empty() ? s.last_folder : home != nullptr ? home : "";
    const std::optional<FileChoice> at_once = s.chooser.start(
        kind, kind == FileChoiceKind::Save ? "Save the mouse's settings" : "Load settings into the mouse", suggested,
        folder);
    if (at_once) {
        s.no_chooser = at_once->reason;
        if (at_once->outcome != FileChoice::Outcome::NoPortal) s.choosing.reset();
    }
}

// The chooser's answer, once it has come.
void take_choice(ConfiguratorApp& app) {
    // Only while a chooser is awaited. The answer arrives outside input, so frames are asked for
    // every 100 ms until it comes.
    SettingsSectionState& s = app.settings_section;
    if (!s.chooser.waiting()) return;
    const std::optional<FileChoice> choice = s.chooser.poll();
    if (!choice) {
        want_frame_within(app, BUS_POLL_INTERVAL);
        return;
    }
    // Open is used only when `choosing` was cleared in the meantime.
    const FileChoiceKind kind = s.choosing.value_or(FileChoiceKind::Open);
    switch (choice->outcome) {
    case FileChoice::Outcome::Chosen:
        // Cleared before the transfer, so the Save and Load buttons come back whether or not it
        // succeeds.
        s.choosing.reset();
        run_transfer(app, kind, choice->path);
        break;
    case FileChoice::Outcome::Cancelled: s.choosing.reset(); break;
    // `choosing` stays set, so from the next frame the typed path field replaces the chooser.
    case FileChoice::Outcome::NoPortal: s.no_chooser = choice->reason; break;
    }
}

// Expects both `choosing` and `no_chooser` to be set; draw_settings_section calls it only then.
void path_field(ConfiguratorApp& app) {
    SettingsSectionState& s = app.settings_section;
    const FileChoiceKind kind = *s.choosing;
    ui::hint(fmt::format("No file chooser answered ({}). The file's path:", *s.no_chooser));
    ui::Row row;
    // The refusal flag is read and cleared in one step, so the field takes the keys in exactly the
    // one frame after a refused path.
    const bool entered = ui::text_field("settings_path", s.typed_path.data(), s.typed_path.size(), PATH_FIELD_WIDTH,
                                        std::exchange(s.typed_path_refused, false));
    const bool pressed = ui::button(kind == FileChoiceKind::Save ? "Save##typed" : "Load##typed");
    // An empty field does nothing on Enter or on the button.
    if ((entered || pressed) && s.typed_path[0] != '\0') {
        const std::filesystem::path path = expand_home(s.typed_path.data());
        // A failure keeps the field and the typed path, to be put right rather than typed again.
        if (run_transfer(app, kind, path) || !app.device_handle) {
            s.choosing.reset();
            s.no_chooser.reset();
        } else {
            s.typed_path_refused = true;  // the keys go back to the field
        }
        // Returning here skips the Cancel button for this one frame.
        return;
    }
    if (ui::button("Cancel##typed")) {
        s.choosing.reset();
        s.no_chooser.reset();
    }
}

// Looked at again after a while, for another model, and after Remember or Forget.
void look_at_remembered(ConfiguratorApp& app, bool now) {
    SettingsSectionState& s = app.settings_section;
    const orvik::hid::DeviceModel* model = app.connected_model();
    const auto at = std::chrono::steady_clock::now();
    if (!now && s.remembered_model == model && s.remembered_checked && at - *s.remembered_checked < AGENT_CHECK_INTERVAL)
        return;
    s.remembered_model = model;
    s.remembered_checked = at;
    // Cleared first, so no model, an absent file or an error from the store all read as nothing
    // remembered.
    s.remembered.reset();
    if (model == nullptr) return;
    // `since` carries an error or an optional time; only a success with a time is kept.
    if (auto since = remembered_since(*model); since) s.remembered = *since;
}

void remember_buttons(ConfiguratorApp& app) {
    SettingsSectionState& s = app.settings_section;
    // Wraps in a narrow window rather than running past its edge.
    ui::Row row(ui::RowKind::Wrapping);
    // The button is drawn without a mouse, but acts only with one. The lookup after it updates the
    // line in the same frame.
    if (ui::button("Remember these settings") && app.device_handle) {
        app.status_note.reset();
        report(app, remember_settings(*app.device_handle));
        look_at_remembered(app, true);
    }
    // This scope lasts to the end of the function and covers both Forget and Restore. The extra
    // checks on `remembered` after each button repeat the guard.
    const ui::Disabled nothing(!s.remembered);
    if (ui::button("Forget") && s.remembered && app.device_handle) {
        app.status_note.reset();
        report(app, forget_settings(app.device_handle->model()));
        look_at_remembered(app, true);
    }
    if (ui::button("Restore remembered settings") && s.remembered && app.device_handle) {
        app.status_note.reset();
        const TransferOutcome outcome = restore_remembered(*app.device_handle);
        report(app, outcome);
        // The pages show what the mouse holds now: all of the file, or the part that was sent.
        if (!outcome.lost && outcome.sent) app.reread_mouse();
        look_at_remembered(app, true);
    }
}

// The agent is asked at most once per AGENT_CHECK_INTERVAL, never while a question is open, and
// never in frame 1. Its answer is polled every frame and pulled in with frames every 100 ms while
// it is awaited.
std::string remembered_and_agent_line(ConfiguratorApp& app) {
    SettingsSectionState& s = app.settings_section;
    // Never in the first frame: the window's start-up does not wait for the session bus.
    const auto now = std::chrono::steady_clock::now();
    if (ImGui::GetFrameCount() > 1 && !s.agent.asking() && (!s.agent_asked || now - *s.agent_asked >= AGENT_CHECK_INTERVAL)) {
        s.agent_asked = now;
        s.agent.ask();
    }
    s.agent.poll();
    if (s.agent.asking()) want_frame_within(app, BUS_POLL_INTERVAL);

    std::string remembered = "No settings remembered for this model";
    if (s.remembered) {
        // Shown as year-month-day hour:minute in local time.
        const std::time_t stored = std::chrono::system_clock::to_time_t(*s.remembered);
        remembered = fmt::format("Settings of this model remembered on {:%Y-%m-%d %H:%M}", fmt::localtime(stored));
    }
    if (s.agent.cannot_tell())
        return remembered + "; whether the agent is running cannot be told without a session bus.";
    // An empty `running()` means no answer has come yet.
    if (!s.agent.running()) return remembered + "; checking whether the agent is running…";
    return remembered + (*s.agent.running() ? "; the agent is running and puts them back when the mouse returns."
                                            : "; the agent is not running.");
}

}  // namespace

// A lost mouse drops the handle and shows the fixed disconnected text in place of outcome.text.
// Success clears the error and sets the note. Any other failure sets the error and leaves the note
// as it was.
void report(ConfiguratorApp& app, const TransferOutcome& outcome) {
    if (outcome.lost) {
        app.device_handle.reset();
        app.last_error = std::string(DISCONNECTED_TEXT);
    } else if (outcome.done) {
        app.last_error.reset();
        app.status_note = outcome.text;
    } else {
        app.last_error = outcome.text;
    }
}

void draw_settings_section(ConfiguratorApp& app) {
    SettingsSectionState& s = app.settings_section;
    // The answer is taken before the buttons are drawn, so a choice that ends this frame
    // re-enables them in the same frame.
    take_choice(app);

    ui::space(16);
    ui::separator();
    ui::space(8);
    {
        // One file at a time: while a chooser is up, its buttons wait.
        const ui::Disabled busy(s.choosing.has_value());
        ui::Row row;
        // The `!s.choosing` guard backs the disabled state up within the same frame.
        if (ui::button("Save to file…") && !s.choosing) start_choosing(app, FileChoiceKind::Save);
        if (ui::button("Load from file…") && !s.choosing) start_choosing(app, FileChoiceKind::Open);
    }
    // Typed path only while a choice is pending and no chooser answered.
    if (s.choosing && s.no_chooser) path_field(app);
    look_at_remembered(app, false);
    remember_buttons(app);
    ui::label(remembered_and_agent_line(app));
}

}  // namespace orvik::gui
