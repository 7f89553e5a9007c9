// Change announcements: a settings command announces its mouse once its run under the node lock
// ends, queries announce nothing, a flood folds into one, and a process does not hear itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "orvik/hid/changes.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/hid/exchange_lock.hpp"
#include "orvik/hid/queries.hpp"
#include "sim_fixture.hpp"

namespace orvik::hid {
namespace {

constexpr VidPid GARNET{0x1532, 0x0088};

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// The runtime folder is a fresh one of the test's, so announcements land where the listener looks.
class Announcements : public testing::SimMouse {
protected:
    std::filesystem::path runtime;
    std::string saved_runtime;
    std::unique_ptr<ChangeListener> listener;

    void SetUp() override {
        char name[] = "/tmp/orvik-changes-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        runtime = name;
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_runtime = old;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        auto folder = changes_folder();
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(*folder, runtime / "orvik" / "changes");
        auto opened = ChangeListener::open(*folder, true);
        ASSERT_TRUE(opened) << opened.error();
        listener = std::move(*opened);
    }
    void TearDown() override {
        testing::SimMouse::TearDown();
        listener.reset();
        if (saved_runtime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
        std::filesystem::remove_all(runtime);
    }
};

TEST_F(Announcements, ASettingIsAnnouncedOnceItsHeldRunEndsAndAQueryNever) {
    connect(0x0088);
    ASSERT_TRUE(read_dpi(*device));
    EXPECT_FALSE(readable(listener->fd()));

    {
        const ExchangeLock held = lock_exchanges(*device);
        ASSERT_TRUE(set_dpi(*device, 1600, 1600));
        ASSERT_TRUE(set_polling_rate(*device, 500));
        // Nothing yet: a listener that read the mouse now would find half a load.
        EXPECT_FALSE(readable(listener->fd()));
    }
    ASSERT_TRUE(readable(listener->fd()));
    const ChangeBatch batch = listener->take();
    EXPECT_EQ(batch.models, std::vector{GARNET});
    EXPECT_FALSE(batch.lost);
    EXPECT_TRUE(listener->take().empty());
    // The folder is left empty: an announcement is only its creation.
    EXPECT_TRUE(std::filesystem::is_empty(runtime / "orvik" / "changes"));

    // A refused setting may have been taken in part: announced all the same.
    mouse->arm(sim::Fault::answer_status(0x03));
    EXPECT_FALSE(set_idle_time(*device, 300));
    EXPECT_EQ(listener->take().models, std::vector{GARNET});
}

TEST_F(Announcements, AFloodFoldsIntoOneModelPerTake) {
    constexpr VidPid FLINT{0x1532, 0x00a3};
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(announce_change(GARNET));
        if (i % 100 == 0) {
            ASSERT_TRUE(announce_change(FLINT));
        }
    }
    const ChangeBatch batch = listener->take();
    EXPECT_EQ(batch.models, (std::vector{GARNET, FLINT}));
    EXPECT_FALSE(readable(listener->fd()));
}

TEST_F(Announcements, AProcessHearsOthersButNotItself) {
    auto others_only = ChangeListener::open(runtime / "orvik" / "changes");
    ASSERT_TRUE(others_only) << others_only.error();
    ASSERT_TRUE(announce_change(GARNET));
    EXPECT_TRUE((*others_only)->take().empty());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(announce_change(VidPid{0x1532, 0x0084}) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ((*others_only)->take().models, std::vector{(VidPid{0x1532, 0x0084})});
}

TEST_F(Announcements, AFolderOfAnotherKindIsRefused) {
    const auto link = runtime / "link";
    std::filesystem::create_directory_symlink(runtime, link);
    const auto refused = ChangeListener::open(link);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("is not a folder"), std::string::npos);
}

}  // namespace
}  // namespace orvik::hid
