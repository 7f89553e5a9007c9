// The file chooser portal through real sd-bus, against a fake portal on a private session bus.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fake_portal.hpp"
#include "file_chooser.hpp"
#include "private_bus.hpp"
#include "session_bus_address.hpp"

namespace orvik::gui {
namespace {

using namespace std::chrono_literals;
using testkit::FakePortal;
using Outcome = FileChoice::Outcome;
using testkit::SessionBusAddress;

// Polls as the frames would, until the answer comes (or a generous limit for a loaded machine).
std::optional<FileChoice> answer_of(PortalFileChooser& chooser) {
    // 1000 polls 10 ms apart wait about 10 s at most; nullopt means the answer never came.
    for (int i = 0; i < 1000; ++i) {
        if (auto answer = chooser.poll()) return answer;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

class FileChooser : public ::testing::Test {
protected:
    // Skipping here also skips the test body, which needs a running bus.
    void SetUp() override {
        if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    }
    orvik::test::PrivateSessionBus bus;
    // Declared after bus, so it is built from an address that already exists.
    SessionBusAddress address{bus.address()};
};

TEST_F(FileChooser, OpenAndSaveGiveTheChosenLocalPath) {
    FakePortal portal(bus.address());
    ASSERT_TRUE(portal.ready());
    PortalFileChooser chooser;

    // The uri carries a percent-encoded space, which must come back decoded in the local path.
    portal.answer_with({.response = 0, .uris = {"file:///home/ada/my%20mouse.json"}, .silent = false, .handle_suffix = {}});
    // start returns an answer only when it fails at once; a request that reached the bus returns
    // nullopt and leaves the chooser waiting.
    EXPECT_FALSE(chooser.start(FileChoiceKind::Open, "Load settings", "")) << "the answer comes later";
    EXPECT_TRUE(chooser.waiting());
    auto opened = answer_of(chooser);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->outcome, Outcome::Chosen) << opened->reason;
    EXPECT_EQ(opened->path, "/home/ada/my mouse.json");
    EXPECT_FALSE(chooser.waiting());

    // An older portal answering on an object of its own naming is followed there.
    portal.answer_with({.response = 0, .uris = {"file:///tmp/saved.json"}, .silent = false, .handle_suffix = "other"});
    // The suggested name passed to Save reaches the portal as current_name.
    EXPECT_FALSE(chooser.start(FileChoiceKind::Save, "Save settings", "Norvel Flint.json"));
    auto saved = answer_of(chooser);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->outcome, Outcome::Chosen) << saved->reason;
    EXPECT_EQ(saved->path, "/tmp/saved.json");

    const auto calls = portal.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "OpenFile");
    EXPECT_EQ(calls[0].title, "Load settings");
    // The test passes no accept label; the chooser gives Load for Open and Save for Save.
    EXPECT_EQ(calls[0].accept_label, "Load");
    EXPECT_EQ(calls[1].accept_label, "Save");
    EXPECT_EQ(calls[1].method, "SaveFile");
    EXPECT_EQ(calls[1].current_name, "Norvel Flint.json");
    // Equal tokens would give both requests the same request path, so an answer to one could be
    // taken for the other.
    EXPECT_NE(calls[0].token, calls[1].token) << "each request has a token of its own";
}

TEST_F(FileChooser, CancelAndAnswersWithoutALocalFile) {
    FakePortal portal(bus.address());
    ASSERT_TRUE(portal.ready());
    PortalFileChooser chooser;
    struct Case {
        const char* name;
        FakePortal::Answer answer;
        Outcome outcome;
    };
    // Response 2 counts as a cancel only when it arrives after the 600 ms delay. The same code
    // sent at once means no dialog was shown and gives NoPortal. A chosen response without a local
    // file uri is also NoPortal.
    const Case cases[] = {
        {"cancelled", {.response = 1, .uris = {}, .silent = false, .handle_suffix = {}}, Outcome::Cancelled},
        // Escape in some dialogs: after a person could have seen it.
        {"ended otherwise", {.response = 2, .uris = {}, .silent = false, .handle_suffix = {}, .delay = 600ms},
         Outcome::Cancelled},
        // At once: the portal's back end is gone, no dialog was shown.
        {"failed at once", {.response = 2, .uris = {}, .silent = false, .handle_suffix = {}}, Outcome::NoPortal},
        {"no file named", {.response = 0, .uris = {}, .silent = false, .handle_suffix = {}}, Outcome::NoPortal},
        {"not a local file", {.response = 0, .uris = {"sftp://host/x.json"}, .silent = false, .handle_suffix = {}},
         Outcome::NoPortal},
    };
    // One chooser serves all the cases in turn, so each answer must leave it ready for the next
    // start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal.answer_with(c.answer);
        ASSERT_FALSE(chooser.start(FileChoiceKind::Open, "Load settings", ""));
        auto answer = answer_of(chooser);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->outcome, c.outcome);
        // Only Chosen carries a path, and NoPortal must also give a reason.
        EXPECT_TRUE(answer->path.empty());
        if (c.outcome == Outcome::NoPortal) {
            EXPECT_FALSE(answer->reason.empty());
        }
    }
}

TEST_F(FileChooser, ADialogStillOpenIsWaitedForWithoutBlockingAndANewRequestReplacesIt) {
    FakePortal portal(bus.address());
    ASSERT_TRUE(portal.ready());
    PortalFileChooser chooser;
    // Silent: the portal replies with the request path but never sends a Response.
    portal.answer_with({.response = 0, .uris = {"file:///a.json"}, .silent = true, .handle_suffix = {}});
    ASSERT_FALSE(chooser.start(FileChoiceKind::Open, "Load settings", ""));
    // Polls until the call is recorded, at most 20 times 20 ms, and every poll in the meantime
    // must return nothing.
    for (int i = 0; i < 20 && portal.calls().empty(); ++i) {
        EXPECT_FALSE(chooser.poll());
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(portal.calls().size(), 1u);
    EXPECT_FALSE(chooser.poll());
    EXPECT_TRUE(chooser.waiting());

    portal.answer_with({.response = 0, .uris = {"file:///b.json"}, .silent = false, .handle_suffix = {}});
    // The second start replaces the pending request, so the answer read belongs to the new one,
    // b.json, and not to the abandoned a.json.
    ASSERT_FALSE(chooser.start(FileChoiceKind::Open, "Load settings", ""));
    auto answer = answer_of(chooser);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->path, "/b.json");
}

TEST_F(FileChooser, TheDialogStartsInTheFolderGivenAndOnlyThePortalsAnswerIsTaken) {
    FakePortal portal(bus.address());
    ASSERT_TRUE(portal.ready());
    PortalFileChooser chooser;
    portal.answer_with({.response = 0, .uris = {"file:///a.json"}, .silent = true, .handle_suffix = {}});
    // The fifth argument is the folder the dialog starts in.
    ASSERT_FALSE(chooser.start(FileChoiceKind::Open, "Load settings", "", "/home/ada/mice"));
    for (int i = 0; i < 100 && portal.calls().empty(); ++i) {
        EXPECT_FALSE(chooser.poll());
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(portal.calls().size(), 1u);
    const FakePortal::Call call = portal.calls()[0];
    // current_folder is a byte array that includes the terminating zero, so the path plus one NUL
    // is expected.
    EXPECT_EQ(call.current_folder, std::string("/home/ada/mice") + '\0') << "a path of bytes, its zero included";
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(chooser.poll());  // the reply is in

    // Another client of the bus answers straight to us, on the request's own object.
    sd_bus* impostor = nullptr;
    // A separate connection sends a Response to the request's own path, addressed to the chooser's
    // unique name, carrying a plausible uri.
    ASSERT_GE(sd_bus_new(&impostor), 0);
    sd_bus_set_address(impostor, bus.address().c_str());
    sd_bus_set_bus_client(impostor, 1);
    ASSERT_GE(sd_bus_start(impostor), 0);
    sd_bus_message* signal = nullptr;
    ASSERT_GE(sd_bus_message_new_signal(impostor, &signal, call.handle.c_str(), "org.freedesktop.portal.Request",
                                        "Response"), 0);
    // A destination makes this a unicast signal to the chooser.
    sd_bus_message_set_destination(signal, call.sender.c_str());
    sd_bus_message_append(signal, "u", 0u);
    // Appends a dictionary with one entry, uris, holding an array of one string.
    sd_bus_message_append(signal, "a{sv}", 1, "uris", "as", 1, "file:///planted.json");
    ASSERT_GE(sd_bus_send(impostor, signal, nullptr), 0);
    sd_bus_message_unref(signal);
    sd_bus_flush_close_unref(impostor);
    // For about 300 ms the planted answer must never be taken, and afterwards the chooser must
    // still be waiting for the real portal.
    for (int i = 0; i < 30; ++i) {
        EXPECT_FALSE(chooser.poll()) << "not from the portal";
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(chooser.waiting());
}

// Covers three failures: a bus without the portal's name answers later through poll, an
// unreachable address fails inside start, and no session bus at all gives a fixed sentence.
TEST_F(FileChooser, WithoutAPortalOrASessionBusTheAnswerSaysSo) {
    {
        PortalFileChooser chooser;  // the bus is there, nobody owns the portal's name
        ASSERT_FALSE(chooser.start(FileChoiceKind::Save, "Save settings", "x.json"));
        auto answer = answer_of(chooser);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->outcome, Outcome::NoPortal);
        EXPECT_FALSE(answer->reason.empty());
    }
    // The address lies under a directory that does not exist, so connecting fails before any
    // request is sent.
    SessionBusAddress gone("unix:path=/nonexistent/orvik-test-bus");
    PortalFileChooser chooser;
    auto answer = chooser.start(FileChoiceKind::Open, "Load settings", "");
    ASSERT_TRUE(answer) << "at once";
    EXPECT_EQ(answer->outcome, Outcome::NoPortal);
    EXPECT_FALSE(chooser.waiting());

    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // XDG_RUNTIME_DIR is saved and removed as well, and restored right after start, before an
    // assertion could end the test early.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> saved_runtime = runtime ? std::optional<std::string>(runtime) : std::nullopt;
    ::unsetenv("XDG_RUNTIME_DIR");
    PortalFileChooser without;
    auto none = without.start(FileChoiceKind::Open, "Load settings", "");
    if (saved_runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime->c_str(), 1);
    ASSERT_TRUE(none);
    // The reason is compared exactly, as a fixed sentence.
    EXPECT_EQ(none->reason, "there is no session bus") << "a sentence, not the system's error text";
}

// Only file URIs with an empty or localhost host become paths. Percent escapes are decoded into
// bytes, while a bad escape, a cut-short escape or an encoded NUL rejects the whole URI.
TEST(FileUri, LocalPathsOnly) {
    const struct {
        const char* uri;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///home/ada/mouse.json", "/home/ada/mouse.json"},
        {"file:///tmp/a%20b%C3%A9.json", "/tmp/a b\xC3\xA9.json"},
        {"file://localhost/etc/x", "/etc/x"},
        {"file://otherhost/etc/x", std::nullopt},
        {"https://example.org/x.json", std::nullopt},
        {"file:///bad%zzescape", std::nullopt},
        {"file:///cut%2", std::nullopt},
        {"file:///nul%00byte", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(path_from_file_uri(c.uri), c.path);
    }
}

}  // namespace
}  // namespace orvik::gui
