// Soak: the configurator driven frame by frame through the headless GUI harness, with an injected
// clock, against simulated mice that fail at random (every fault kind of the simulated bus, at any
// exchange of a connection's snapshot and of every settings command, failed opens, failed
// enumerations), vanish, come back (sometimes as another model), while random clicks hit the
// Apply buttons, the selectors, the radio buttons, the colour buttons and the sliders.
//
// Checked after every frame:
//   - the status line shows exactly one of the documented forms, consistent with the state;
//   - without a device the empty state is drawn, with no page and no Power selector (from the
//     frame after the one whose command lost the mouse), and no HID handle is left open;
//   - a mouse that is back on the bus (and not being failed on purpose) is connected again
//     within 2 s of injected time;
//   - the snapshot equals what a shadow model derives from the exchanges the mice saw: values
//     read at the last connection (by exchanges that succeeded) and values of commands that
//     succeeded since; nothing else;
//   - the mice record no protocol mistakes;
//   - the heap, sampled after warm-up, does not grow.
//
// Options (after the GoogleTest ones): --frames=N (default 100000, or ORVIK_SOAK_FRAMES),
// --seed=S (default 1532, or ORVIK_SOAK_SEED). A failure names the seed and the frame.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <malloc.h>

#include "app.hpp"
#include "harness.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/sim/simulated_bus.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ORVIK_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIK_SOAK_ASAN 1
#endif
#endif
#ifdef ORVIK_SOAK_ASAN
// From the sanitizer runtime (its header is not shipped with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace orvik::gui {
namespace {

using namespace std::chrono_literals;
using sim::Fault;
using sim::FaultKind;

long g_frames = 100000;
std::uint64_t g_seed = 1532;

// Bytes currently allocated by the program.
std::size_t heap_in_use() {
#ifdef ORVIK_SOAK_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Models with different capability sets: everything; the Triad (two-request static colour,
// brightness on 0x3f); no capability at all; idle without battery; DPI without polling; two
// effects only; one stage only; four lighting zones.
constexpr std::uint16_t MODELS[] = {0x008f, 0x0067, 0x0013, 0x0048, 0x00b2, 0x0099, 0x005e, 0x0088};

// The settings commands, and the brightness read when a lighting zone is chosen.
constexpr std::string_view LABELS[] = {"set DPI",    "set DPI stages", "set polling rate", "set brightness",
                                       "set effect", "set idle",       "set threshold",    "read brightness"};

// ---------------------------------------------------------------------------------------------
// Status line forms

bool is_library_message(std::string_view m) {
    static constexpr std::string_view FIXED[] = {
        "permission denied opening Norvel HID device. Run `orvik udev install` to grant the local user access on "
        "Linux, or run with sudo",
        "Norvel device disconnected",
        "response did not match request (class/cmd/seq mismatch)",
        "device reported the command failed",
        "device timed out responding to command",
        "device reports the command is not supported",
        "invalid argument: DPI out of range for this device",
        "invalid argument: stage DPI out of range",
        "invalid argument: active stage out of range",
        "invalid argument: stage count out of range",
        "invalid argument: polling rate not supported by this device",
        "invalid argument: idle seconds out of range",
        "invalid argument: threshold percent must be 0..=100",
    };
    if (std::find(std::begin(FIXED), std::end(FIXED), m) != std::end(FIXED)) return true;
    if (m.starts_with("HID I/O error: ") && m.size() > 15) return true;
    unsigned a = 0, b = 0;
    char tail = 0;
    const std::string s(m);
    if (std::sscanf(s.c_str(), "short HID read: got %u bytes, expected %u%c", &a, &b, &tail) == 2 && b == 90 &&
        s == fmt::format("short HID read: got {} bytes, expected 90", a))
        return true;
    if (m.starts_with("device returned unknown status byte 0x") && m.size() == 40) {
        std::sscanf(s.c_str() + 38, "%2x", &a);
        return a > 5 && s == fmt::format("device returned unknown status byte 0x{:02x}", a);
    }
    return false;
}

// Empty when the text is one of the forms the status line may show; otherwise why not.
std::string status_form_problem(std::string_view text) {
    if (text == "Device disconnected. Waiting for replug." || text == "hidapi failed to initialize" ||
        text == "No device connected")
        return {};
    if (text.starts_with("Connected: ")) return {};
    if (text.starts_with("Connect failed: ")) {
        const auto m = text.substr(16);
        if (m.starts_with("no Norvel device with VID:PID")) return "a missing mouse is not an error";
        return is_library_message(m) ? std::string{} : "unknown message after 'Connect failed: '";
    }
    for (auto label : LABELS) {
        if (text.starts_with(label) && text.substr(label.size()).starts_with(": ")) {
            const auto m = text.substr(label.size() + 2);
            if (m == "Norvel device disconnected") return "a disconnect must drop the mouse, not show its text";
            return is_library_message(m) ? std::string{} : "unknown message after the label";
        }
    }
    return "not a status line form";
}


// The display text of the error an exchange gets from a fault, or nullopt when the exchange still
// succeeds. "Norvel device disconnected" stands for the Disconnected kind.
std::string classify(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
    if (has("permission") || has("eacces") || has("access is denied"))
        return "permission denied opening Norvel HID device. Run `orvik udev install` to grant the local user access "
               "on Linux, or run with sudo";
    if (has("no such device") || has("disconnect") || has("not connected") || has("enoent"))
        return "Norvel device disconnected";
    return "HID I/O error: " + text;
}

std::optional<std::string> fault_error(const Fault& f, const sim::BufferBytes& request) {
    switch (f.kind) {
    case FaultKind::SendFails: return classify("hidapi error: ioctl (SFEATURE): " + f.os_text);
    case FaultKind::ReadFails: return classify("hidapi error: ioctl (GFEATURE): " + f.os_text);
    case FaultKind::ShortWrite: return classify(fmt::format("Failed to send all data: only sent {} out of 91 bytes", f.length));
    case FaultKind::VanishBeforeSend:
    case FaultKind::VanishBeforeRead: return "Norvel device disconnected";
    case FaultKind::ShortAnswer: return fmt::format("short HID read: got {} bytes, expected 90", f.length);
    case FaultKind::AnswerClass:
        if (f.value == request[7]) return std::nullopt;
        return "response did not match request (class/cmd/seq mismatch)";
    case FaultKind::AnswerCommand:
        if (f.value == request[8]) return std::nullopt;
        return "response did not match request (class/cmd/seq mismatch)";
    case FaultKind::AnswerSeq:
        if (f.value == 0) return std::nullopt;
        return "response did not match request (class/cmd/seq mismatch)";
    case FaultKind::AnswerStatus:
        switch (f.value) {
        case 0x00: case 0x01: case 0x02: return std::nullopt;
        case 0x03: return "device reported the command failed";
        case 0x04: return "device timed out responding to command";
        case 0x05: return "device reports the command is not supported";
        default: return fmt::format("device returned unknown status byte 0x{:02x}", f.value);
        }
    case FaultKind::OpenFails: break;
    }
    return std::nullopt;
}

// The label a page passes to apply_result for the command of a request.
std::string_view label_of(int cls, int cmd) {
    if (cls == 0x04 && cmd == 0x05) return "set DPI";
    if (cls == 0x04 && cmd == 0x06) return "set DPI stages";
    if (cls == 0x00 && cmd == 0x05) return "set polling rate";
    if (cls == 0x0f && cmd == 0x04) return "set brightness";
    if (cls == 0x0f && (cmd == 0x02 || cmd == 0x03)) return "set effect";
    if (cls == 0x07 && cmd == 0x01) return "set threshold";
    if (cls == 0x07 && cmd == 0x03) return "set idle";
    return "";
}

// ---------------------------------------------------------------------------------------------
// The soak

struct Tracked {
    std::shared_ptr<sim::VirtualMouse> mouse;
    std::size_t base = 0;  // writes logged before the last clear_log()
    std::map<std::size_t, Fault> pending;  // exchange faults by the index of the write they hit
};

class Soak {
public:
    explicit Soak(std::uint64_t seed) : rng_(seed) {}

    void run(long frames) {
        bus_ = sim::SimulatedBus::create();
        for (auto pid : MODELS) {
            Tracked t;
            t.mouse = std::make_shared<sim::VirtualMouse>(*hid::find_model(hid::NORVEL_VENDOR_ID, pid));
            pool_.push_back(std::move(t));
        }
        current_ = 0;
        randomise(pool_[current_]);
        bus_->plug(pool_[current_].mouse);

        app_ = &gui_.start(bus_);
        expected_ = app_->snapshot;  // checked against the creation attempt below
        settle_after_start();

        const long warm_up = std::min<long>(frames / 10, 5000);
        while (frame_ < frames && !::testing::Test::HasFatalFailure()) {
            step();
            if (frame_ >= warm_up && frame_ / 1000 != last_sample_ / 1000) {
                last_sample_ = frame_;
                sample_heap();
            }
        }
        report();
    }

private:
    Tracked& cur() { return pool_[current_]; }
    sim::VirtualMouse& mouse() { return *cur().mouse; }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    // ---- the world ---------------------------------------------------------------------------

    void randomise(Tracked& t) {
        auto& s = t.mouse->state();
        const auto& m = t.mouse->model();
        const int max_dpi = m.dpi ? m.dpi->max_dpi : 16000;
        auto dpi = [&] { return static_cast<std::uint16_t>(chance(0.9) ? pick(100, max_dpi) : pick(0, 65535)); };
        s.dpi_x = dpi();
        s.dpi_y = chance(0.7) ? s.dpi_x : dpi();
        s.stages.clear();
        const int max_stages = m.dpi ? m.dpi->max_stages : 0;
        const int n = max_stages == 0 ? 0 : pick(0, std::min(7, max_stages + 1));
        for (int i = 0; i < n; ++i) {
            auto x = dpi();
            s.stages.push_back({static_cast<std::uint8_t>(i), x, chance(0.8) ? x : dpi()});
        }
        s.active_stage = static_cast<std::uint8_t>(pick(0, n + 1));
        static constexpr std::uint8_t CODES[] = {0x01, 0x02, 0x08, 0x04, 0x00};
        s.polling_code = CODES[pick(0, 4)];
        if (m.lighting) {
            for (const auto& zone : m.lighting->zones) s.brightness[zone.id] = static_cast<std::uint8_t>(pick(0, 255));
        }
        s.idle_seconds = static_cast<std::uint16_t>(chance(0.9) ? pick(60, 900) : pick(0, 65535));
        s.battery_raw = static_cast<std::uint8_t>(pick(0, 255));
        s.charging = chance(0.5);
        s.threshold_raw = static_cast<std::uint8_t>(pick(0, 255));
        s.firmware_major = static_cast<std::uint8_t>(pick(0, 255));
        s.firmware_minor = static_cast<std::uint8_t>(pick(0, 255));
        static constexpr char ALNUM[] = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789-";
        s.serial.clear();
        for (int i = pick(0, 24); i > 0; --i) s.serial += ALNUM[pick(0, sizeof ALNUM - 2)];
    }

    Fault random_fault() {
        static constexpr const char* TEXTS[] = {"Broken pipe", "No such device", "Permission denied",
                                                "Input/output error", "Connection timed out"};
        static constexpr std::uint8_t STATUSES[] = {0x00, 0x01, 0x03, 0x04, 0x05, 0x06, 0x80, 0xff};
        switch (pick(0, 10)) {
        case 0: return Fault::send_fails(TEXTS[pick(0, 4)]);
        case 1: return Fault::read_fails(TEXTS[pick(0, 4)]);
        case 2: return Fault::short_write(static_cast<std::size_t>(pick(0, 90)));
        case 3: return Fault::vanish_before_send();
        case 4: return Fault::vanish_before_read();
        case 5: return Fault::short_answer(static_cast<std::size_t>(pick(0, 89)));
        case 6: return Fault::answer_class(static_cast<std::uint8_t>(pick(0x10, 0xff)));
        case 7: return Fault::answer_command(static_cast<std::uint8_t>(pick(0x00, 0x7f)));
        case 8: return Fault::answer_seq(static_cast<std::uint16_t>(pick(1, 0xffff)));
        default: return Fault::answer_status(STATUSES[pick(0, 7)]);
        }
    }

    void arm_random_fault() {
        Tracked& t = cur();
        if (chance(0.1)) {
            static constexpr const char* OPEN_TEXTS[] = {"Permission denied", "No such device",
                                                         "Device or resource busy"};
            t.mouse->arm(Fault::open_fails(OPEN_TEXTS[pick(0, 2)]));
            return;
        }
        // Often the next write (a command, when connected), else anywhere in a snapshot.
        const std::size_t nth = static_cast<std::size_t>(chance(0.5) ? pick(1, 2) : pick(1, 10));
        const std::size_t index = t.base + t.mouse->exchanges().size() + nth - 1;
        if (t.pending.contains(index)) return;  // one fault per exchange keeps the outcome clear
        Fault f = random_fault();
        t.mouse->arm(f, nth);
        t.pending.emplace(index, std::move(f));
    }

    void bring_back() {
        // The faults of the previous absence go; the mouse comes back clean.
        mouse().disarm();
        cur().pending.clear();
        if (chance(0.3)) {
            current_ = static_cast<std::size_t>(pick(0, static_cast<int>(pool_.size()) - 1));
            mouse().disarm();
            cur().pending.clear();
        }
        randomise(cur());
        for (auto& t : pool_) {
            if (t.mouse->plugged()) bus_->unplug(*t.mouse);
        }
        bus_->plug(cur().mouse);
    }

    // ---- input -------------------------------------------------------------------------------

    // Press and release over (x, y): hover, press, release; the action runs in the last frame.
    void click_at(float x, float y) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = false;
        frame(16ms);
        io.MouseDown[0] = true;
        frame(16ms);
        io.MouseDown[0] = false;
        frame(16ms);
    }

    // The Overview's settings-file buttons read the whole mouse, write files or send what a file
    // holds; their own tests cover them, and this model tracks the pages' settings only.
    static bool settings_file_button(const ui::DrawnItem& item) {
        constexpr std::string_view FILE_BUTTONS[] = {"Save to file", "Load from file", "Remember these settings",
                                                     "Forget", "Restore remembered settings", "Save as profile",
                                                     "Delete"};
        return item.kind == ui::Kind::Button &&
               std::ranges::any_of(FILE_BUTTONS, [&](std::string_view b) { return item.text.starts_with(b); });
    }

    void click_random_widget() {
        std::vector<const ui::DrawnItem*> buttons, others;
        for (const auto& item : gui_.last().items) {
            const bool apply = item.kind == ui::Kind::Button && item.text.starts_with("Apply");
            if (settings_file_button(item)) continue;
            // The X/Y links change what Apply DPI and the stage sliders set; this model keeps X and Y as
            // the page has them by default.
            if (item.kind == ui::Kind::Selectable && item.text == "Link") continue;
            if (apply) buttons.push_back(&item);
            else if (item.kind == ui::Kind::Button || item.kind == ui::Kind::Selectable ||
                     item.kind == ui::Kind::RadioButton || (item.kind == ui::Kind::ColourButton && chance(0.2)))
                others.push_back(&item);
        }
        const auto& from = (!buttons.empty() && chance(0.65)) || others.empty() ? buttons : others;
        if (from.empty()) return frame(16ms);
        const ui::DrawnItem& item = *from[static_cast<std::size_t>(pick(0, static_cast<int>(from.size()) - 1))];
        click_at(item.rect.centre_x(), item.rect.centre_y());
    }

    void drag_random_slider() {
        std::vector<const ui::DrawnItem*> sliders;
        for (const auto& item : gui_.last().items)
            if (item.kind == ui::Kind::Slider) sliders.push_back(&item);
        if (sliders.empty()) return frame(16ms);
        const ui::DrawnItem& s = *sliders[static_cast<std::size_t>(pick(0, static_cast<int>(sliders.size()) - 1))];
        const float f = std::uniform_real_distribution<float>(0, 1)(rng_);
        click_at(s.frame.min_x + 1 + f * (s.frame.width() - 2), s.frame.centre_y());
    }

    void step() {
        const int r = pick(0, 999);
        if (r < 400) return click_random_widget();
        if (r < 520) return drag_random_slider();
        if (r < 700) {
            for (int i = pick(1, 20); i > 0; --i) frame(std::chrono::milliseconds(pick(0, 50)));
            return;
        }
        if (r < 840) return arm_random_fault();
        if (r < 870) return frame(std::chrono::milliseconds(pick(500, 2500)));
        if (r < 885) {
            if (mouse().plugged()) bus_->unplug(mouse());
            return;
        }
        if (r < 935) {
            if (!mouse().plugged()) bring_back();
            return;
        }
        if (r < 955) {
            if (const auto* item = gui_.last().find(ui::Kind::Button, "Reconnect"))
                return click_at(item->rect.centre_x(), item->rect.centre_y());
            return;
        }
        if (r < 960) {
            // Enumeration fails for a while.
            enumeration_failing_frames_ = pick(1, 200);
            bus_->set_enumeration_failure("Input/output error");
            return;
        }
        // Move the mouse away and let time pass.
        ImGui::GetIO().MousePos = ImVec2(-1000, -1000);
        frame(std::chrono::milliseconds(pick(16, 300)));
    }

    // ---- one checked frame -------------------------------------------------------------------

    struct Before {
        sim::MouseState state;
        TimePoint last_attempt;
        bool connected = false;
        std::uint8_t threshold_edit = 0;
        std::optional<std::string> last_error;
        std::string model_name;  // of the open mouse
        bool handle_alive = false;  // the open handle still reaches its mouse
    };

    bool handle_alive() const {
        if (!app_->device_handle || !open_mouse_) return false;
        const auto& m = *pool_[*open_mouse_].mouse;
        return m.plugged() && m.generation() == open_generation_;
    }

    bool reconnect_expected() const {
        const auto& m = *pool_[current_].mouse;
        return m.plugged() && m.armed_fault_count() == 0 && enumeration_failing_frames_ == 0;
    }

    void frame(std::chrono::nanoseconds dt) {
        if (::testing::Test::HasFatalFailure()) return;
        if (enumeration_failing_frames_ > 0 && --enumeration_failing_frames_ == 0) bus_->set_enumeration_failure(std::nullopt);
        // When did the conditions for an automatic reconnection start to hold?
        if (reconnect_expected()) {
            if (!available_since_) available_since_ = gui_.clock().now();
        } else {
            available_since_.reset();
        }

        gui_.clock().advance(dt);
        const Before before{mouse().state(), app_->last_attempt, app_->device_handle.has_value(), app_->threshold_edit,
                            app_->last_error,
                            app_->device_handle ? std::string(app_->device_handle->model().name) : std::string(),
                            handle_alive()};
        gui_.frame();
        ++frame_;
        // A mouse the program has just let go of is due at the next attempt, within 2 s.
        if (before.connected && !app_->device_handle && available_since_) available_since_ = gui_.clock().now();
        check(before);
    }

    void settle_after_start() {
        // The creation step already made one attempt, with the exchanges in the log.
        Before before{mouse().state(), app_->last_attempt, false, 15, std::nullopt, {}, false};
        shadow(before);
        ASSERT_EQ(app_->snapshot, expected_) << "after creation";
        frame(16ms);
    }

    std::string where() const { return fmt::format("seed {} frame {}", g_seed, frame_); }

    void check(const Before& before) {
        const auto& items = gui_.last().items;
        const bool connected = app_->device_handle.has_value();
        const auto command = shadow(before);
        // Only connection attempts (the tick, the Reconnect button) change the state before the
        // status line and the central area are drawn; the page's commands change it after.
        const bool attempt = app_->last_attempt != before.last_attempt;
        const bool page_changed_it = !attempt;

        // Status line: one label, one of the documented forms, consistent with the state.
        std::vector<const ui::DrawnItem*> status;
        for (const auto& item : items)
            if (item.panel == testkit::STATUS && !item.text.empty()) status.push_back(&item);
        ASSERT_EQ(status.size(), 1u) << where();
        const std::string& text = status[0]->text;
        const std::string problem = status_form_problem(text);
        ASSERT_TRUE(problem.empty()) << where() << ": \"" << text << "\": " << problem;
        // The status line is drawn before the page: without an attempt in this frame it shows the
        // state from before the page's command, if any.
        const std::optional<std::string>& shown_error = page_changed_it ? before.last_error : app_->last_error;
        const bool shown_connected = page_changed_it ? before.connected : connected;
        const std::string shown_model =
            page_changed_it ? before.model_name : connected ? std::string(app_->device_handle->model().name) : "";
        if (shown_error) {
            ASSERT_EQ(text, *shown_error) << where();
            ASSERT_TRUE(status[0]->colour.has_value()) << where() << ": error text without its colour";
        } else if (!shown_connected) {
            ASSERT_EQ(text, "No device connected") << where();
        } else {
            ASSERT_EQ(text, "Connected: " + shown_model) << where();
        }

        // The status text a command leaves: unchanged on success, "{label}: {message}", or the
        // disconnect text with the mouse dropped.
        if (!attempt && command) {
            if (!command->error) {
                ASSERT_EQ(app_->last_error, before.last_error) << where() << ": a success changes no text";
                ASSERT_TRUE(connected) << where();
            } else if (*command->error == "Norvel device disconnected") {
                ASSERT_FALSE(connected) << where() << ": a lost mouse is dropped";
                ASSERT_EQ(app_->last_error, std::optional<std::string>("Device disconnected. Waiting for replug.")) << where();
            } else {
                ASSERT_TRUE(connected) << where() << ": " << *command->error;
                ASSERT_EQ(app_->last_error, command->label + ": " + *command->error) << where();
            }
        } else if (!attempt && app_->last_error != before.last_error) {
            // A command refused before any exchange: a bad argument or a missing capability, or a
            // mouse that had silently vanished (its handle fails before the bus sees anything).
            const std::string& e = app_->last_error.value_or("");
            const bool refused = std::any_of(std::begin(LABELS), std::end(LABELS), [&](std::string_view label) {
                return e.starts_with(std::string(label) + ": invalid argument: ") ||
                       e == std::string(label) + ": device reports the command is not supported";
            });
            ASSERT_TRUE(refused || (e == "Device disconnected. Waiting for replug." && !connected && !before.handle_alive))
                << where() << ": \"" << e << "\" without an exchange";
        }

        // Without a device: the empty state, no page, no Power selector — except in the frame
        // whose command lost the mouse while its page was being drawn.
        const bool empty_state = gui_.last().find(ui::Kind::Heading, "No supported Norvel device found") != nullptr;
        if (!connected && (attempt || !before.connected)) {
            ASSERT_TRUE(empty_state) << where() << ": no device, but no empty state";
            for (const auto& item : items) {
                ASSERT_FALSE(item.kind == ui::Kind::Button && item.text.starts_with("Apply"))
                    << where() << ": \"" << item.text << "\" without a device";
                // The tabs come before the Reconnect button: a failed Reconnect still had them.
                ASSERT_FALSE(!before.connected && item.panel == testkit::HEADER && item.text == "Power") << where();
            }
        }
        if (connected) {
            ASSERT_FALSE(empty_state) << where();
        }

        // A mouse that is back is connected within 2 s of injected time.
        if (!connected && available_since_ && gui_.clock().now() - *available_since_ >= 2s) {
            FAIL() << where() << ": the mouse is back since "
                   << std::chrono::duration_cast<std::chrono::milliseconds>(gui_.clock().now() - *available_since_).count()
                   << " ms and still not connected";
        }
        if (connected && !before.connected) ++reconnections_;

        // A dropped mouse is closed: the program holds exactly the handle of the open mouse.
        ASSERT_EQ(bus_->open_handle_count(), connected ? 1u : 0u) << where() << ": open HID handles";

        // The snapshot holds only values read or applied.
        ASSERT_EQ(app_->snapshot.model_name, expected_.model_name) << where();
        ASSERT_EQ(app_->snapshot.serial, expected_.serial) << where();
        ASSERT_EQ(app_->snapshot.firmware, expected_.firmware) << where();
        ASSERT_EQ(app_->snapshot.dpi_x, expected_.dpi_x) << where();
        ASSERT_EQ(app_->snapshot.dpi_y, expected_.dpi_y) << where();
        ASSERT_EQ(app_->snapshot.polling_rate, expected_.polling_rate) << where();
        ASSERT_EQ(app_->snapshot.brightness, expected_.brightness) << where();
        ASSERT_EQ(app_->snapshot.dpi_stages, expected_.dpi_stages) << where();
        ASSERT_EQ(app_->snapshot.battery, expected_.battery) << where();
        ASSERT_EQ(app_->snapshot.idle_seconds, expected_.idle_seconds) << where();

        for (const auto& t : pool_) {
            ASSERT_TRUE(t.mouse->protocol_violations().empty()) << where() << ": " << t.mouse->protocol_violations().front();
        }
        if (app_->last_error) {
            if (app_->last_error->starts_with("Connect failed")) ++connect_errors_;
            else if (*app_->last_error != "Device disconnected. Waiting for replug.") ++command_errors_;
        }
    }

    // What the frame's settings command (if one reached the mouse) should have left: nullopt for
    // success, else the error text ("Norvel device disconnected" for a lost mouse).
    struct CommandOutcome {
        std::string label;
        std::optional<std::string> error;
    };

    // Replays the exchanges of the last frame against the rules and updates the expected
    // snapshot. Gives the outcome of the frame's settings command, if one was sent.
    std::optional<CommandOutcome> shadow(const Before& before) {
        Tracked& t = cur();
        const auto& log = t.mouse->exchanges();
        std::optional<CommandOutcome> command;
        std::optional<DeviceSnapshot> fresh;  // a connection in progress
        int battery_ok = 0;
        hid::BatteryStatus battery{};
        const auto& model = t.mouse->model();
        const auto& s = before.state;

        for (std::size_t i = 0; i < log.size(); ++i) {
            const auto& ex = log[i];
            const auto& req = ex.request;
            const std::size_t index = t.base + i;
            bool ok = ex.delivered && ex.answer_length == std::optional<std::size_t>(91);
            std::optional<std::string> error;
            if (auto f = t.pending.find(index); f != t.pending.end()) {
                error = fault_error(f->second, req);
                ok = !error;
                hit_[static_cast<std::size_t>(f->second.kind) << 16 | static_cast<std::size_t>(req[7] << 8 | req[8])] = 1;
                t.pending.erase(f);
            }
            ++exchanges_;
            const int cls = req[7], cmd = req[8];
            auto be16 = [&](int at) { return static_cast<std::uint16_t>(req[9 + at] << 8 | req[10 + at]); };
            DeviceSnapshot& target = fresh ? *fresh : expected_;

            if (cls == 0x00 && cmd == 0x82) {  // serial: the first exchange of a connection
                if (fresh) expected_ = *fresh;
                fresh = DeviceSnapshot{};
                fresh->model_name = std::string(model.name);
                fresh->serial = std::string(UNAVAILABLE);
                fresh->firmware = std::string(UNAVAILABLE);
                open_mouse_ = current_;
                open_generation_ = t.mouse->generation();
                battery_ok = 0;
                battery = {};
                if (ok) fresh->serial = s.serial.substr(0, 22);
                ++connections_;
                continue;
            }
            if (cls == 0x00 && cmd == 0x81) { if (ok) target.firmware = fmt::format("v{}.{}", s.firmware_major, s.firmware_minor); continue; }
            if (cls == 0x04 && cmd == 0x85) { if (ok) { target.dpi_x = s.dpi_x; target.dpi_y = s.dpi_y; } continue; }
            if (cls == 0x00 && cmd == 0x85) {
                if (ok) target.polling_rate = s.polling_code == 0x01 ? 1000 : s.polling_code == 0x02 ? 500 : s.polling_code == 0x08 ? 125 : 0;
                continue;
            }
            if (cls == 0x0f && cmd == 0x84) {
                // At a connection: the first zone. Later: the zone just chosen on the Lighting
                // page, which the snapshot follows only for the first zone, and whose failure the
                // status line reports like a command's.
                const bool first_zone = model.lighting && !model.lighting->zones.empty() &&
                                        req[10] == model.lighting->zones.front().id;
                if (ok && (fresh || first_zone)) {
                    auto it = s.brightness.find(req[10]);
                    target.brightness = it == s.brightness.end() ? 255 : it->second;
                }
                if (!fresh) command = CommandOutcome{"read brightness", error};
                continue;
            }
            if (cls == 0x04 && cmd == 0x86) {
                if (ok) {
                    hid::DpiStages st;
                    for (std::size_t k = 0; k < std::min<std::size_t>(s.stages.size(), 11); ++k)
                        st.stages.push_back({s.stages[k].x, s.stages[k].y});
                    st.active_stage = s.active_stage;
                    target.dpi_stages = st;
                }
                continue;
            }
            if (cls == 0x07 && (cmd == 0x80 || cmd == 0x84 || cmd == 0x81)) {
                if (!ok) { battery_ok = -10; continue; }
                if (cmd == 0x80) battery.level = hid::raw_to_percent(s.battery_raw);
                if (cmd == 0x84) battery.charging = s.charging;
                if (cmd == 0x81) battery.low_threshold = hid::raw_to_percent(s.threshold_raw);
                if (++battery_ok == 3) target.battery = battery;
                continue;
            }
            if (cls == 0x07 && cmd == 0x83) { if (ok) target.idle_seconds = s.idle_seconds; continue; }

            // Settings commands: the page records the value sent when the exchange succeeded.
            command = CommandOutcome{std::string(label_of(cls, cmd)), error};
            EXPECT_FALSE(command->label.empty()) << where() << fmt::format(": unknown command {:02x}/{:02x}", cls, cmd);
            ++commands_;
            if (!ok) continue;
            ++commands_ok_;
            if (cls == 0x04 && cmd == 0x05) { target.dpi_x = be16(1); target.dpi_y = be16(3); }
            else if (cls == 0x04 && cmd == 0x06) {
                hid::DpiStages st;
                for (int k = 0; k < req[9 + 2]; ++k) st.stages.push_back({be16(3 + 7 * k + 1), be16(3 + 7 * k + 3)});
                st.active_stage = req[9 + 1];
                target.dpi_stages = st;
            } else if (cls == 0x00 && cmd == 0x05) {
                target.polling_rate = req[9] == 0x01 ? 1000 : req[9] == 0x08 ? 125 : 500;
            } else if (cls == 0x0f && cmd == 0x04) {
                // The snapshot's brightness is the first zone's; the page may drive any zone.
                if (model.lighting && !model.lighting->zones.empty() && req[9 + 1] == model.lighting->zones.front().id)
                    target.brightness = req[9 + 2];
            } else if (cls == 0x07 && cmd == 0x01) {
                EXPECT_EQ(req[9], hid::threshold_code(before.threshold_edit)) << where();
                if (target.battery) target.battery->low_threshold = before.threshold_edit;
            } else if (cls == 0x07 && cmd == 0x03) {
                target.idle_seconds = be16(0);
            }
        }
        if (fresh) expected_ = *fresh;
        t.base += log.size();
        t.mouse->clear_log();
        return command;
    }

    // Heap held by the simulated bus's log of opened paths: test bookkeeping that grows with every
    // connection attempt, not memory of the program under test.
    std::size_t bus_log_bytes() const {
        const auto& log = bus_->open_log();
        std::size_t bytes = log.capacity() * sizeof(std::string);
        for (const auto& path : log) {
            if (path.capacity() > 15) bytes += path.capacity() + 1;
        }
        return bytes;
    }

    void sample_heap() {
        const std::size_t now = heap_in_use() - bus_log_bytes();
        if (!first_heap_) {
            first_heap_ = now;
            first_opens_ = bus_->open_count();
        }
        min_heap_ = std::min(min_heap_, now);
        max_heap_ = std::max(max_heap_, now);
        last_heap_ = now;
        samples_.push_back(now);
        last_opens_ = bus_->open_count();
    }

    void report() {
        if (::testing::Test::HasFatalFailure()) return;
        sample_heap();
        const long growth = static_cast<long>(last_heap_) - static_cast<long>(*first_heap_);
        std::printf("soak: seed %llu, %ld frames, %lld exchanges, %lld connections (%lld reconnections), "
                    "%lld commands (%lld succeeded), %lld frames with a connect error, %lld with a command error\n",
                    static_cast<unsigned long long>(g_seed), frame_, exchanges_, connections_, reconnections_,
                    commands_, commands_ok_, connect_errors_, command_errors_);
        std::printf("soak: %zu of %d (fault kind, exchange) pairs met\n",
                    static_cast<std::size_t>(std::count(hit_.begin(), hit_.end(), 1)), 10 * 18);
        // Caches (widget state, buffers at their largest size so far) fill early and stay; a leak
        // keeps growing. So: the peak of the second half of the samples against that of the first.
        const auto mid = samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() / 2);
        const long late = static_cast<long>(*std::max_element(mid, samples_.end())) -
                          static_cast<long>(*std::max_element(samples_.begin(), std::max(mid, samples_.begin() + 1)));
        std::printf("soak: heap in use (without the bus's open log), %zu samples after warm-up: first %zu bytes, "
                    "min %zu, max %zu, last %zu; growth first to last %ld bytes, peak of the second half over "
                    "the first %ld bytes (%zu connection attempts)\n",
                    samples_.size(), *first_heap_, min_heap_, max_heap_, last_heap_, growth, late,
                    last_opens_ - first_opens_);
        EXPECT_LE(growth, 96 * 1024) << "the heap grows over the run";
        EXPECT_LE(late, 32 * 1024) << "the heap still grows in the second half of the run";
        EXPECT_GT(commands_ok_, 0) << "the soak never applied anything";
        EXPECT_GT(reconnections_, 0) << "the soak never reconnected";
    }

    std::mt19937_64 rng_;
    testkit::GuiHarness gui_;
    ConfiguratorApp* app_ = nullptr;
    std::shared_ptr<sim::SimulatedBus> bus_;
    std::vector<Tracked> pool_;
    std::size_t current_ = 0;
    int enumeration_failing_frames_ = 0;
    std::optional<std::size_t> open_mouse_;  // pool index and plug-in of the mouse last opened
    std::uint64_t open_generation_ = 0;
    std::optional<TimePoint> available_since_;
    DeviceSnapshot expected_;

    long frame_ = 0;
    long last_sample_ = -1000;
    long long exchanges_ = 0, connections_ = 0, reconnections_ = 0, commands_ = 0, commands_ok_ = 0;
    long long connect_errors_ = 0, command_errors_ = 0;
    // (fault kind << 16 | class << 8 | command) of every fault that met an exchange; sized up front
    // so that it does not count as heap growth.
    std::vector<std::uint8_t> hit_ = std::vector<std::uint8_t>(16u << 16);
    std::optional<std::size_t> first_heap_;
    std::vector<std::size_t> samples_ = [] {
        std::vector<std::size_t> v;
        v.reserve(1 << 16);
        return v;
    }();
    std::size_t min_heap_ = SIZE_MAX, max_heap_ = 0, last_heap_ = 0, first_opens_ = 0, last_opens_ = 0;
};

TEST(Soak, RandomFaultsClicksAndReplugsKeepEveryFrameConsistent) {
    Soak soak(g_seed);
    soak.run(g_frames);
}

TEST(Soak, WithoutHidapiEveryFrameSaysSoAndShowsTheEmptyState) {
    auto bus = sim::SimulatedBus::create();
    bus->plug(0x008f);
    bus->set_init_failure("could not initialise");
    testkit::GuiHarness gui;
    ConfiguratorApp& app = gui.start(bus);
    for (int i = 0; i < 300; ++i) {
        gui.clock().advance(std::chrono::milliseconds(100 + 400 * (i % 7 == 0)));
        gui.frame();
        ASSERT_EQ(gui.last().texts_in(testkit::STATUS), std::vector<std::string>{"hidapi failed to initialize"}) << i;
        ASSERT_TRUE(gui.has("No supported Norvel device found")) << i;
        ASSERT_FALSE(app.device_handle);
    }
}

}  // namespace
}  // namespace orvik::gui

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const char* env = std::getenv("ORVIK_SOAK_FRAMES")) orvik::gui::g_frames = std::atol(env);
    if (const char* env = std::getenv("ORVIK_SOAK_SEED")) orvik::gui::g_seed = std::strtoull(env, nullptr, 10);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--frames=", 9) == 0) orvik::gui::g_frames = std::atol(argv[i] + 9);
        else if (std::strncmp(argv[i], "--seed=", 7) == 0) orvik::gui::g_seed = std::strtoull(argv[i] + 7, nullptr, 10);
    }
    return RUN_ALL_TESTS();
}
