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
    for (int i = 0; i < 1000; ++i) {
        if (auto answer = chooser.poll()) return answer;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

class FileChooser : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    }
    orvik::test::PrivateSessionBus bus;
    SessionBusAddress address{bus.address()};
};

TEST_F(FileChooser, OpenAndSaveGiveTheChosenLocalPath) {
    FakePortal portal(bus.address());
    ASSERT_TRUE(portal.ready());
    PortalFileChooser chooser;

    portal.answer_with({.response = 0, .uris = {"file:///home/ada/my%20mouse.json"}, .silent = false, .handle_suffix = {}});
    EXPECT_FALSE(chooser.start(FileChoiceKind::Open, "Load settings", "")) << "the answer comes later";
    EXPECT_TRUE(chooser.waiting());
    auto opened = answer_of(chooser);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->outcome, Outcome::Chosen) << opened->reason;
    EXPECT_EQ(opened->path, "/home/ada/my mouse.json");
    EXPECT_FALSE(chooser.waiting());

    // An older portal answering on an object of its own naming is followed there.
    portal.answer_with({.response = 0, .uris = {"file:///tmp/saved.json"}, .silent = false, .handle_suffix = "other"});
    EXPECT_FALSE(chooser.start(FileChoiceKind::Save, "Save settings", "Norvel Flint.json"));
    auto saved = answer_of(chooser);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->outcome, Outcome::Chosen) << saved->reason;
    EXPECT_EQ(saved->path, "/tmp/saved.json");

    const auto calls = portal.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "OpenFile");
    EXPECT_EQ(calls[0].title, "Load settings");
    EXPECT_EQ(calls[1].method, "SaveFile");
    EXPECT_EQ(calls[1].current_name, "Norvel Flint.json");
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
    const Case cases[] = {
        {"cancelled", {.response = 1, .uris = {}, .silent = false, .handle_suffix = {}}, Outcome::Cancelled},
        {"ended otherwise", {.response = 2, .uris = {}, .silent = false, .handle_suffix = {}}, Outcome::Cancelled},
        {"no file named", {.response = 0, .uris = {}, .silent = false, .handle_suffix = {}}, Outcome::NoPortal},
        {"not a local file", {.response = 0, .uris = {"sftp://host/x.json"}, .silent = false, .handle_suffix = {}},
         Outcome::NoPortal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal.answer_with(c.answer);
        ASSERT_FALSE(chooser.start(FileChoiceKind::Open, "Load settings", ""));
        auto answer = answer_of(chooser);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->outcome, c.outcome);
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
    portal.answer_with({.response = 0, .uris = {"file:///a.json"}, .silent = true, .handle_suffix = {}});
    ASSERT_FALSE(chooser.start(FileChoiceKind::Open, "Load settings", ""));
    for (int i = 0; i < 20 && portal.calls().empty(); ++i) {
        EXPECT_FALSE(chooser.poll());
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(portal.calls().size(), 1u);
    EXPECT_FALSE(chooser.poll());
    EXPECT_TRUE(chooser.waiting());

    portal.answer_with({.response = 0, .uris = {"file:///b.json"}, .silent = false, .handle_suffix = {}});
    ASSERT_FALSE(chooser.start(FileChoiceKind::Open, "Load settings", ""));
    auto answer = answer_of(chooser);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->path, "/b.json");
}

TEST_F(FileChooser, WithoutAPortalOrASessionBusTheAnswerSaysSo) {
    {
        PortalFileChooser chooser;  // the bus is there, nobody owns the portal's name
        ASSERT_FALSE(chooser.start(FileChoiceKind::Save, "Save settings", "x.json"));
        auto answer = answer_of(chooser);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->outcome, Outcome::NoPortal);
        EXPECT_FALSE(answer->reason.empty());
    }
    SessionBusAddress gone("unix:path=/nonexistent/orvik-test-bus");
    PortalFileChooser chooser;
    auto answer = chooser.start(FileChoiceKind::Open, "Load settings", "");
    ASSERT_TRUE(answer) << "at once";
    EXPECT_EQ(answer->outcome, Outcome::NoPortal);
    EXPECT_FALSE(chooser.waiting());
}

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
