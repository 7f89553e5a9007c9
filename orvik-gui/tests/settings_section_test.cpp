// The Overview's settings section: a settings file saved and loaded through the window, the typed
// path where no file chooser answers, the portal's chooser on a private bus, and the agent's line.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>

#include "fake_portal.hpp"
#include "orvik/settings/file.hpp"
#include "page_fixture.hpp"
#include "private_bus.hpp"
#include "session_bus_address.hpp"

namespace orvik::gui {
namespace {

using namespace testkit;
using namespace std::chrono_literals;
namespace sim = orvik::sim;

// Its product ID shows up as 1532-0088 in the remembered and profile file names the tests build
// below.
constexpr std::uint16_t GARNET_RECEIVER = 0x0088;

// A uniquely named folder under /tmp for one test, removed with everything in it when the test
// ends; if mkdtemp fails the path stays empty.
class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp fills in the Xs in place, so the pattern must be a writable array, not a string
        // literal.
        char pattern[] = "/tmp/orvik-gui-files-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Reads a whole file into a string, used to compare what the window wrote before and after an
// action.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Points the XDG config and state folders into the test's scratch folder, so remembered settings
// and profiles land there and not in the user's home.
class SettingsSection : public PageTest {
protected:
    // The remembered settings go below the scratch folder (the harness restores the variable).
    SettingsSection() {
        ::setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1);
        ::setenv("XDG_STATE_HOME", (scratch.path() / "state").c_str(), 1);
    }

    // Built before the constructor body runs, as every member is, so its path is ready when the
    // XDG variables are set from it.
    ScratchFolder scratch;

    // Typed into the field that has the keys, replacing what it holds (Ctrl+A first), as a user
    // types: no click into it, since it takes the keys as it opens.
    void type_replacing(std::string_view text) {
        // The first frame lets the field open and take the keys; Ctrl+A then selects its contents,
        // the queued characters replace them, and the second frame delivers them.
        gui.frame();
        gui.press_key_code(ImGui::GetIO().KeyMap[ImGuiKey_A], true);
        ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
        gui.frame();
    }

    // A file chosen by typing its path: the button, the path, then the field's own button.
    // A field left open by a failure is typed into again.
    void through_typed_path(std::string_view button, const std::filesystem::path& path, std::string_view confirm) {
        // The opening button is pressed only when no field is shown, since a failed load leaves
        // the field open with the old path in it.
        if (!gui.find("settings_path")) press(button);
        ASSERT_TRUE(gui.find("settings_path")) << "no chooser answers here: a path field";
        type_replacing(path.string());
        press(confirm);
    }
};

TEST_F(SettingsSection, SitsBelowTheFooterAndSaysWhetherTheAgentRuns) {
    open_page(GARNET_RECEIVER, "Overview");
    const auto& frame = gui.frames(2);
    const auto texts = frame.texts_in(CENTRAL);
    // The footer is found by its text prefix; everything after it in the central panel is taken as
    // the section.
    const auto footer = std::ranges::find_if(texts, [](const std::string& t) { return t.starts_with("orvik-gui "); });
    ASSERT_NE(footer, texts.end());
    const std::vector<std::string> section(footer + 1, texts.end());
    EXPECT_EQ(section, (std::vector<std::string>{"Save to file…", "Load from file…", "Remember these settings",
                                                 "Forget", "Restore remembered settings",
                                                 "No settings remembered for this model; whether the agent is running cannot be told without a session bus.",
                                                 "Profile", "No profiles yet", "Save as profile…", "Delete"}));
    // With nothing stored yet, the chooser, Delete, Forget and Restore all start disabled.
    EXPECT_TRUE(frame.find(ui::Kind::Combo, "No profiles yet")->disabled);
    EXPECT_TRUE(frame.find("Delete")->disabled) << "no profile to delete";
    EXPECT_TRUE(frame.find("Forget")->disabled) << "nothing to forget";
    EXPECT_TRUE(frame.find("Restore remembered settings")->disabled) << "nothing to restore";
    // Below, not beside: the first button's top lies under the footer's bottom edge.
    EXPECT_GT(gui.find("Save to file…")->rect.min_y, frame.find(*footer)->rect.max_y);
}

TEST_F(SettingsSection, SaveThenLoadPutsTheMouseBackAndRefreshesThePages) {
    ConfiguratorApp& app = open_page(GARNET_RECEIVER, "Overview");
    const auto file = scratch.path() / "garnet.json";
    through_typed_path("Save to file…", file, "Save");
    EXPECT_EQ(status(), "Settings saved to " + file.string());
    auto saved = settings::parse(read_file(file));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->dpi->x, 800);
    EXPECT_FALSE(gui.find("settings_path")) << "the field closes";

    // Changed behind the window's back, then the file loaded.
    mouse->state().dpi_x = 3200;
    mouse->state().dpi_y = 3200;
    // Clearing the log means the requests checked later are only those of the load.
    mouse->clear_log();
    through_typed_path("Load from file…", file, "Load");
    EXPECT_EQ(mouse->state().dpi_x, 800);
    EXPECT_EQ(app.snapshot.dpi_x, 800) << "read back from the mouse";
    EXPECT_TRUE(gui.has("800 x 800"));
    EXPECT_TRUE(status().starts_with("Loaded " + file.string() + ": ")) << status();
    EXPECT_FALSE(mouse->requests().empty());
    EXPECT_TRUE(mouse->protocol_violations().empty());
}

TEST_F(SettingsSection, RememberStoresWhatTheMouseHoldsAndForgetRemovesIt) {
    ConfiguratorApp& app = open_page(GARNET_RECEIVER, "Overview");
    // Remember must read the mouse, so this unapplied 4000 must not reach the file.
    app.dpi_edit = 4000;  // an edit not applied: not what the mouse holds
    press("Remember these settings");
    // XDG_CONFIG_HOME points at the scratch folder, so the remembered file is found under
    // orvik/remembered, named after the model.
    const auto file = scratch.path() / "orvik" / "remembered" / "1532-0088.json";
    auto remembered = settings::parse(read_file(file));
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->dpi->x, 800);
    EXPECT_FALSE(mouse->requests().empty()) << "read back from the mouse";
    EXPECT_EQ(status(), "Settings of Norvel Garnet Ultimate (Receiver) remembered");
    // The line below the buttons (the profile row follows it).
    const auto line = [&] {
        for (const std::string& text : gui.last().texts_in(CENTRAL))
            if (text.starts_with("Settings of this model") || text.starts_with("No settings remembered")) return text;
        return std::string();
    };
    EXPECT_TRUE(line().starts_with("Settings of this model remembered on ")) << line();
    EXPECT_FALSE(gui.find("Forget")->disabled);

    // Forget deletes the file, and the line goes back to the not-remembered form.
    press("Forget");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(status(), "Remembered settings of Norvel Garnet Ultimate (Receiver) forgotten");
    EXPECT_TRUE(line().starts_with("No settings remembered for this model")) << line();
}

TEST_F(SettingsSection, RestorePutsTheRememberedSettingsBackAndReadsTheMouseAgain) {
    ConfiguratorApp& app = open_page(GARNET_RECEIVER, "Overview");
    press("Remember these settings");
    EXPECT_FALSE(gui.find("Restore remembered settings")->disabled);

    // Changed behind the window's back.
    mouse->state().dpi_x = 3200;
    mouse->state().dpi_y = 1600;
    mouse->clear_log();
    press("Restore remembered settings");
    EXPECT_EQ(mouse->state().dpi_x, 800);
    EXPECT_EQ(mouse->state().dpi_y, 800);
    EXPECT_EQ(app.snapshot.dpi_x, 800) << "read back from the mouse";
    EXPECT_TRUE(gui.has("800 x 800"));
    EXPECT_TRUE(status().starts_with("Remembered settings of Norvel Garnet Ultimate (Receiver) restored: ")) << status();
    EXPECT_TRUE(mouse->protocol_violations().empty());

    // Lost in the middle: the window says so and waits for the mouse.
    mouse->arm(sim::Fault::vanish_before_send());
    press("Restore remembered settings");
    EXPECT_FALSE(app.device_handle);
    EXPECT_EQ(status(), "Device disconnected. Waiting for replug.");
}

TEST_F(SettingsSection, ARememberedFileThatIsRefusedSendsNothing) {
    const auto file = scratch.path() / "orvik" / "remembered" / "1532-0088.json";
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"broken", "{\"format_version\": 1, "},
        {"a value the model refuses", R"({"format_version": 1, "vid_pid": "1532:0088", "dpi": {"x": 1600, "y": 1600},
                                          "idle_seconds": 5})"},
        {"another model's settings", R"({"format_version": 1, "vid_pid": "1532:00a3", "dpi": {"x": 800, "y": 800}})"},
    };
    ConfiguratorApp& app = open_page(GARNET_RECEIVER, "Overview");
    // One app serves all three files; each round rewrites the remembered file and forces a fresh
    // look at it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << c.text;
        app.settings_section.remembered_checked.reset();  // looked at again now, not in 5 s
        // A frame so the section takes in the new file before Restore is pressed.
        gui.frame();
        mouse->clear_log();
        press("Restore remembered settings");
        // A refused file must be caught before anything is sent: the mouse log stays empty, the
        // error names the file and the device stays connected.
        EXPECT_TRUE(mouse->exchanges().empty()) << "nothing sent, nothing read";
        ASSERT_TRUE(app.last_error);
        EXPECT_TRUE(app.last_error->ends_with("; nothing was sent")) << *app.last_error;
        EXPECT_NE(app.last_error->find(file.string()), std::string::npos) << "names the file: " << *app.last_error;
        EXPECT_TRUE(app.device_handle);
    }
}

// Adds helpers for profiles, which are stored per model under orvik/profiles in the scratch
// folder.
class Profiles : public SettingsSection {
protected:
    void save_as(std::string_view name) {
        // As with typed paths, the field is opened only if it is not already showing, so a refused
        // name can be typed over.
        if (!gui.find("profile_name")) press("Save as profile…");
        type_replacing(name);
        // The text after ## is part of the ImGui ID but not drawn, telling this Save apart from
        // the settings-file Save.
        press("Save##profile_name");
    }
    void choose(std::string_view name) {
        gui.frame();
        gui.click(ui::Kind::Combo, "##profile_choice");
        gui.frame();  // the list's first frame only measures it
        gui.click(ui::Kind::Selectable, name);
        gui.frame();
    }
    std::filesystem::path profile_file(std::string_view name) const {
        return scratch.path() / "orvik" / "profiles" / "1532-0088" / (std::string(name) + ".json");
    }
};

TEST_F(Profiles, SaveAsChecksTheNameAndStoresWhatTheMouseHolds) {
    open_page(GARNET_RECEIVER, "Overview");
    // The name field takes the keys as it opens, ready for the name.
    press("Save as profile…");
    gui.frame();
    ASSERT_TRUE(gui.find("profile_name"));
    // The field is already typing right after it opens, which is why type_replacing never clicks
    // into it.
    EXPECT_TRUE(gui.find("profile_name")->typing);
    press("Cancel##profile_name");

    // A name like ../x is refused with a status naming it, and the field stays open for another
    // try.
    save_as("../x");
    EXPECT_TRUE(gui.find("profile_name")) << "a refused name keeps the field open";
    EXPECT_TRUE(status().starts_with("profile name '../x'")) << status();

    // The mouse now holds 1600, so a profile holding 1600 shows it was read from the mouse, not
    // from the earlier snapshot of 800.
    mouse->state().dpi_x = 1600;
    mouse->state().dpi_y = 1600;
    save_as("Work");
    EXPECT_FALSE(gui.find("profile_name"));
    EXPECT_EQ(status(), "Profile \"Work\" saved");
    auto saved = settings::parse(read_file(profile_file("Work")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->dpi->x, 1600) << "read from the mouse";
    gui.frame();
    EXPECT_TRUE(gui.last().find(ui::Kind::Combo, "Work"));
    EXPECT_FALSE(gui.find("Delete")->disabled);
}

TEST_F(Profiles, SavingUnderATakenNameAsksBeforeReplacingIt) {
    open_page(GARNET_RECEIVER, "Overview");
    save_as("Work");  // 800
    const std::string before = read_file(profile_file("Work"));
    mouse->state().dpi_x = 3200;
    mouse->state().dpi_y = 3200;
    // A second save under the same name must stop at a question and leave the file's old 800 in
    // place.
    save_as("Work");
    EXPECT_TRUE(gui.has("Replace the profile \"Work\" with the mouse's settings?"));
    EXPECT_EQ(read_file(profile_file("Work")), before) << "nothing replaced before it is confirmed";
    press("Cancel##profile_replace");
    EXPECT_EQ(read_file(profile_file("Work")), before);
    EXPECT_TRUE(gui.find("profile_name")) << "back to the name, to choose another";

    // Saving again returns to the question, and Replace then writes the mouse's 3200 over the old
    // profile.
    press("Save##profile_name");
    press("Replace##profile_confirm");
    EXPECT_EQ(settings::parse(read_file(profile_file("Work")))->dpi->x, 3200);
    EXPECT_EQ(status(), "Profile \"Work\" replaced");
    EXPECT_FALSE(gui.find("profile_name"));
}

TEST_F(Profiles, ChoosingAProfileUsesItAndDeleteAsksFirst) {
    ConfiguratorApp& app = open_page(GARNET_RECEIVER, "Overview");
    save_as("Work");  // 800
    mouse->state().dpi_x = 3200;
    mouse->state().dpi_y = 3200;
    save_as("Game");
    mouse->clear_log();

    // Choosing from the combo applies the profile at once and reads the mouse back, with no
    // separate button.
    choose("Work");
    EXPECT_EQ(mouse->state().dpi_x, 800);
    EXPECT_EQ(app.snapshot.dpi_x, 800) << "read back from the mouse";
    EXPECT_TRUE(status().starts_with("Profile \"Work\" in use: ")) << status();
    EXPECT_TRUE(std::filesystem::exists(scratch.path() / "orvik" / "remembered" / "1532-0088.json"))
        << "it sticks: the remembered settings are the profile's";
    EXPECT_TRUE(gui.last().find(ui::Kind::Combo, "Work"));
    EXPECT_TRUE(mouse->protocol_violations().empty());

    // A profile the model refuses sends nothing.
    std::ofstream(profile_file("Game")) << R"({"format_version": 1, "vid_pid": "1532:0088", "idle_seconds": 5})";
    mouse->clear_log();
    choose("Game");
    EXPECT_TRUE(mouse->exchanges().empty());
    EXPECT_TRUE(status().ends_with("nothing was sent")) << status();

    // Delete asks first: Cancel keeps the file, and only the confirm button removes it, leaving
    // the other profile alone.
    press("Delete");
    EXPECT_TRUE(gui.has("Delete the profile \"Game\"?"));
    press("Cancel##profile_confirm");
    EXPECT_TRUE(std::filesystem::exists(profile_file("Game")));
    press("Delete");
    press("Delete##profile_confirm");
    EXPECT_FALSE(std::filesystem::exists(profile_file("Game")));
    EXPECT_TRUE(std::filesystem::exists(profile_file("Work")));
    EXPECT_EQ(status(), "Profile \"Game\" deleted");
}

TEST_F(SettingsSection, ARefusedFileSendsNothingAndSaysWhy) {
    const auto other = scratch.path() / "flint.json";
    std::ofstream(other) << R"({"format_version": 1, "vid_pid": "1532:00a3", "dpi": {"x": 800, "y": 800}})";
    const auto bad_idle = scratch.path() / "bad-idle.json";
    std::ofstream(bad_idle) << R"({"format_version": 1, "vid_pid": "1532:0088", "dpi": {"x": 1600, "y": 1600},
                                   "idle_seconds": 5})";
    const auto folder = scratch.path();
    const auto fifo = scratch.path() / "fifo.json";  // no writer: an open that waits never returns
    // An owner-only FIFO in the scratch folder, which the load must report as not a regular file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Each case gives a path and the start of the error it must bring: another model, a value the
    // model refuses, a folder, a FIFO and a missing file.
    const struct {
        std::filesystem::path path;
        std::string starts;
    } cases[] = {
        {other, other.string() + " holds the settings of Norvel Flint, not of Norvel Garnet Ultimate (Receiver)"},
        {bad_idle, bad_idle.string() + ": "},
        {folder, folder.string() + " is a directory, not a settings file"},
        {fifo, fifo.string() + " is not a regular file"},
        {scratch.path() / "missing.json", "cannot read "},
    };
    ConfiguratorApp& app = open_page(GARNET_RECEIVER, "Overview");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        mouse->clear_log();
        through_typed_path("Load from file…", c.path, "Load");
        EXPECT_TRUE(mouse->exchanges().empty()) << "nothing sent, nothing read";
        ASSERT_TRUE(app.last_error);
        EXPECT_TRUE(app.last_error->starts_with(c.starts)) << *app.last_error;
        EXPECT_TRUE(app.device_handle);
        // The field stays, with the path as typed, to be put right.
        ASSERT_TRUE(gui.find("settings_path"));
        // typed_path is a character buffer; reading it as a C string gives the text up to its
        // first null.
        EXPECT_EQ(std::string(app.settings_section.typed_path.data()), c.path.string());
    }
}

TEST_F(SettingsSection, TheDesktopsChooserIsAskedOnlyWhenAButtonIsPressed) {
    orvik::test::PrivateSessionBus daemon;
    // Without a dbus-daemon no private bus can be started, so the test is skipped rather than
    // failed.
    if (daemon.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    const auto file = scratch.path() / "from-portal.json";
    ConfiguratorApp& app = open_page(GARNET_RECEIVER, "Overview");
    // Set only after the window is open; the chooser asked on the button press then goes to this
    // bus and its fake portal.
    SessionBusAddress address(daemon.address());
    FakePortal portal(daemon.address());
    ASSERT_TRUE(portal.ready());
    // Response 0 with one file URI: the fake portal answers as if the user chose this file.
    portal.answer_with({.response = 0, .uris = {"file://" + file.string()}, .silent = false, .handle_suffix = {}});
    gui.frames(3);
    EXPECT_TRUE(portal.calls().empty()) << "nothing asked before a button is pressed";

    press("Save to file…");
    // The chooser answers asynchronously, so frames run every 10 ms until a status note appears,
    // giving up after 500 tries, about 5 s.
    for (int i = 0; i < 500 && !app.status_note; ++i) {
        std::this_thread::sleep_for(10ms);
        gui.frame();
    }
    gui.frame();  // the status line is drawn before the page
    EXPECT_EQ(status(), "Settings saved to " + file.string());
    ASSERT_EQ(portal.calls().size(), 1u);
    EXPECT_EQ(portal.calls()[0].method, "SaveFile");
    // The suggested name is the model's name with .json added.
    EXPECT_EQ(portal.calls()[0].current_name, "Norvel Garnet Ultimate (Receiver).json");
    EXPECT_TRUE(settings::parse(read_file(file)));
}

}  // namespace
}  // namespace orvik::gui
