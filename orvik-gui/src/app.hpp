#pragma once
// The application state record: one per process, owned by the window shell.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/hid/commands.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/hid/error.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/hotplug.hpp"
#include "orvik/hid/queries.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "change_watch.hpp"
#include "hotplug_listener.hpp"
#include "profile_row.hpp"
#include "settings_section.hpp"

namespace orvik::gui {

using MonotonicClock = std::chrono::steady_clock;
using TimePoint = MonotonicClock::time_point;

// The monotonic clock; injectable so that reconnect timing can be driven by tests.
using ClockFn = std::function<TimePoint()>;

// Creates the HID library context (hidapi, or a simulated bus).
using HidContextFactory =
    std::function<std::expected<std::unique_ptr<orvik::hid::HidContext>, orvik::hid::BackendFailure>()>;

// Least time between automatic connection attempts; also the redraw interval.
inline constexpr std::chrono::seconds RECONNECT_INTERVAL{2};

// Opens the system's hotplug announcements; empty or failing: the window goes without them.
using HotplugSourceFactory =
    std::function<std::expected<std::unique_ptr<orvik::hid::HotplugSource>, orvik::hid::BackendFailure>()>;

// Listens to other programs' changes to a mouse; empty or failing: the window goes without them.
using ChangeListenerFactory =
    std::function<std::expected<std::unique_ptr<orvik::hid::ChangeListener>, std::string>()>;

// How soon a re-read that another program's lock held off is tried again.
inline constexpr std::chrono::milliseconds CHANGE_REREAD_RETRY{50};

// Least time between attempts (or refreshes of the selector's list) started by announcements, and
// the wait before the one retry of an announced node that did not open (its access rules may be
// applied a moment later).
inline constexpr std::chrono::milliseconds ANNOUNCED_ATTEMPT_SPACING{250};

inline constexpr std::string_view UNAVAILABLE = "(unavailable)";
inline constexpr std::string_view HIDAPI_INIT_FAILED = "hidapi failed to initialize";
inline constexpr std::string_view DISCONNECTED_TEXT = "Device disconnected. Waiting for replug.";

enum class Tab : std::uint8_t { Overview = 0, Performance = 1, Lighting = 2, Power = 3 };

// The mouse's values as read at the last connection or last applied.
struct DeviceSnapshot {
    std::string model_name;
    std::string serial;
    std::string firmware;
    std::optional<orvik::hid::DpiStages> dpi_stages;
    std::optional<std::uint16_t> idle_seconds;
    std::uint16_t dpi_x = 0;
    std::uint16_t dpi_y = 0;
    std::uint16_t polling_rate = 0;
    std::optional<orvik::hid::BatteryStatus> battery;
    std::uint8_t brightness = 0;

    friend bool operator==(const DeviceSnapshot&, const DeviceSnapshot&) = default;
};

// The effect edit values that the chosen effect sends (the others left at zero), so that two
// settings compare equal exactly when they would send the same effect.
struct EffectSetting {
    orvik::hid::EffectCode code = 0;
    orvik::hid::Rgb colour{};
    orvik::hid::Rgb colour2{};
    std::uint8_t speed = 0;

    friend bool operator==(const EffectSetting&, const EffectSetting&) = default;
};

// What each settings section last knew the mouse to hold: read at the last connection (a value
// that is not read counts as the edit value at that moment) or sent by its last successful Apply.
// An Apply button is highlighted while its section's edit values differ from these.
struct AppliedValues {
    std::uint16_t dpi_x = 0;
    std::uint16_t dpi_y = 0;
    std::vector<orvik::hid::DpiStage> stages;
    std::uint8_t active_stage = 0;
    std::uint16_t polling = 0;
    std::vector<std::uint8_t> brightness;  // per lighting zone, in catalog order
    std::vector<EffectSetting> effect;     // per lighting zone, in catalog order
    std::uint8_t threshold = 0;
    std::uint16_t idle = 0;
};

// "Applied" beside the Apply button that succeeded last, until `until`.
struct AppliedNote {
    std::string button;
    TimePoint until;
};

// How long "Applied" stays beside a button.
inline constexpr std::chrono::seconds APPLIED_NOTE_TIME{2};

// The Lighting page's zone choice that stands for every zone.
inline constexpr std::size_t ALL_ZONES = static_cast<std::size_t>(-1);

// Whether the model gets the Power page: a battery or an idle timer.
bool has_power_page(const orvik::hid::DeviceModel& model);

struct ConfiguratorApp {
    // Connection
    std::unique_ptr<orvik::hid::HidContext> hid_context;
    // The model the attempts are pinned to: --device, or a choice in the header's device selector.
    std::optional<orvik::hid::VidPid> requested;
    bool requested_in_window = false;  // the pin came from the selector, not from --device
    bool simulated = false;  // the mice are the demo's (--simulate): the header says so
    // The supported models at the last enumeration, in catalog order (the selector's entries).
    std::vector<const orvik::hid::DeviceModel*> present_models;
    // A Norvel node was announced since; refreshed at most once per ANNOUNCED_ATTEMPT_SPACING.
    bool present_models_stale = false;
    // Announcements were lost while a mouse was open: the next refresh looks for its node.
    bool open_node_unconfirmed = false;
    TimePoint present_models_time{};
    std::optional<orvik::hid::Device> device_handle;
    DeviceSnapshot snapshot;
    std::optional<std::string> last_error;
    TimePoint last_attempt{};

    // Frame
    Tab tab = Tab::Overview;

    // Performance page
    std::uint16_t dpi_edit = 800;
    std::vector<orvik::hid::DpiStage> stages_edit;
    std::uint8_t active_stage_edit = 1;
    std::uint16_t polling_edit = 1000;
    // Links between X and Y. The DPI setting starts linked (one slider sets both); unlinked, it
    // has an X and a Y slider, Y starting from X. Each stage starts unlinked (an X and a Y
    // slider); linked, moving either sets both. One flag per entry of stages_edit.
    bool dpi_linked = true;
    std::uint16_t dpi_y_edit = 800;
    std::vector<bool> stage_links;

    // Lighting page
    std::uint8_t brightness_edit = 255;
    orvik::hid::EffectCode effect_edit = 2;
    orvik::hid::Rgb color_edit{255, 0, 0};
    orvik::hid::Rgb color2_edit{0, 255, 0};
    std::uint8_t speed_edit = 2;
    // The zone that the brightness and the effect go to: an index into the model's zones, or
    // ALL_ZONES. Only models with several zones offer a choice; the others always use their one.
    std::size_t zone_edit = 0;

    // Power page
    std::uint8_t threshold_edit = 15;
    std::uint16_t idle_edit = 600;

    // Apply feedback shared by the pages
    AppliedValues applied;
    std::optional<AppliedNote> applied_note;
    // Sections whose edit, not applied yet, was kept when another program changed the mouse: the
    // Apply button's label and what the mouse holds now ("The mouse now holds 3200 x 3200.").
    std::map<std::string, std::string, std::less<>> held_elsewhere;
    // The model has noted effects: the Lighting page shows each zone's (see noted_effects.hpp).
    bool effects_noted = false;

    // Overview: settings files, remembered settings and the agent's state; connects to the
    // session bus only when used.
    SettingsSectionState settings_section;
    // Overview: the model's named profiles.
    ProfileRowState profile_row;
    // What the last action of that section did, for the status line while no error is shown;
    // dropped at the next connection and the next action.
    std::optional<std::string> status_note;

    // The monotonic clock the connection reads.
    ClockFn clock = [] { return MonotonicClock::now(); };

    // Set by every frame: the window wants another frame within this time even without input.
    std::optional<std::chrono::milliseconds> redraw_request;
    // Set by every frame: the narrowest window whose header row holds everything it shows now
    // (title, tabs, the device selector's arrow, Reconnect), at the current content scale.
    float header_min_width = 0;

    // Hotplug announcements, filled by the listener (absent without them) and drained each frame.
    HotplugInbox hotplug_inbox;
    // Other programs' changes, filled by the change watch and drained each frame; a change of the
    // open mouse's model asks for a re-read.
    ChangeInbox change_inbox;
    bool change_reread_due = false;

    // An attempt an announcement asked for, due at this time; and whether a failed one is retried.
    std::optional<TimePoint> announced_attempt;
    bool announced_retry_left = false;

    // Set by Ctrl+Q: the shell closes the window after this frame.
    bool close_requested = false;

    // The connection's creation step: HID context, then the first attempt.
    void create_connection(const HidContextFactory& factory);

    // One connection attempt: enumerate, open, read the snapshot, seed the edit values.
    void try_connect();

    // Reads the open mouse's snapshot again and seeds the edit values from it, as at connection
    // (after a settings file was sent to it).
    void reread_mouse();

    // Reads the open mouse again after another program changed it, without waiting for that
    // program's hold of the mouse: the pages show what the mouse holds, and an edit not applied yet
    // is kept and said to differ (held_elsewhere). False when the hold made it wait for a later frame.
    bool reread_after_change();

    // Enumerates anew and lists the supported models present; no exchange with any mouse.
    void refresh_present_models();

    // The selector's choice: pins the attempts to the model (as --device does) and connects at once.
    void choose_device(const orvik::hid::DeviceModel& model);

    // The selector is drawn with more than one supported model present, unless --device pinned one.
    bool device_selector_shown() const {
        return (!requested || requested_in_window) && present_models.size() > 1;
    }

    // The first step of each frame: announcements first (a removal of the open mouse drops it, an
    // addition asks for an attempt), then an attempt when no mouse is open and one is due.
    void connection_tick();
    // How soon the connection wants the next frame: the interval, or less while an announced
    // attempt waits.
    std::chrono::milliseconds connection_redraw() const;

    // The outcome of a settings command: true on success; on failure the status line gets the
    // text, and a lost mouse is dropped.
    bool apply_result(std::string_view label, const orvik::hid::Result<void>& outcome);

    // One frame: connection tick, redraw request, header, status line, central area.
    void update();

    const orvik::hid::DeviceModel* connected_model() const {
        return device_handle ? &device_handle->model() : nullptr;
    }

    // Last, so that they stop before the inboxes they fill go away.
    std::unique_ptr<HotplugListener> hotplug_listener;
    std::unique_ptr<ChangeWatch> change_watch;
};

struct AppConfig {
    std::optional<orvik::hid::VidPid> requested;
    HidContextFactory hid_context_factory;
    ClockFn clock;  // empty: the steady clock
    HotplugSourceFactory hotplug_source{};  // empty (tests): no announcements
    std::function<void()> wake_window{};    // called from the listener thread when events arrive
    ChangeListenerFactory changes{};        // empty (tests): no announcements of other programs' changes
    bool simulated = false;                 // the mice are simulated: a mark in the header
};

// Initial values, hotplug listening, HID context and the first connection attempt. It touches no
// ImGui state, so the window runs it on a thread of its own while it makes itself.
std::unique_ptr<ConfiguratorApp> start_configurator_app(AppConfig config);

// The same, after choosing the dark theme on the current ImGui context (headless frames).
std::unique_ptr<ConfiguratorApp> make_configurator_app(AppConfig config);

}  // namespace orvik::gui
