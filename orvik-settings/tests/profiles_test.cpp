// Named profiles: the name checks, the store and its application links, and using a profile on
// the simulated bus (sent whole or not at all, remembered, in use until something else is).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orvik/hid/device.hpp"
#include "orvik/settings/profiles.hpp"
#include "orvik/settings/restore.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "scratch_folder.hpp"

namespace orvik::settings {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

// Both models share vendor 0x1532 and differ only in product id, so per-model folders, links and
// errors can be told apart; the messages below name them with their vid:pid, such as 1532:0088.
constexpr hid::VidPid GARNET{0x1532, 0x0088};
constexpr hid::VidPid JASPER{0x1532, 0x0084};

// Only vid_pid, a placeholder model string and an equal x and y DPI are set here. A profile built
// from this carries no other field unless a test adds it, as the polling_rate case below does.
Settings settings_of(hid::VidPid model, std::uint16_t dpi) {
    Settings s;
    s.vid_pid = model;
    s.model = "test";
    s.dpi = hid::Resolution{dpi, dpi};
    return s;
}

// Each case pairs a name with a fragment of the expected error; a fragment is matched because the
// full message also quotes the name. The byte limit is 64: 64 'a' pass and 65 fail, and the en
// dash in "CS2 – high DPI" takes several bytes yet passes. \xc2\x85 is a control character encoded
// in UTF-8 and is refused, \xc2\xa0 is a no-break space and passes, and \xc0\xaf is refused as not
// UTF-8.
TEST(ProfileName, RefusesWhatCannotBeAFileNameOrReadsBadlyInAMessage) {
    struct Case {
        std::string name;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"Work", ""},
        {"CS2 – high DPI", ""},
        {std::string(64, 'a'), ""},
        {"", "a profile name cannot be empty"},
        {std::string(65, 'a'), "is longer than 64 bytes"},
        {"../x", "has a \"/\""},
        {"a/b", "has a \"/\""},
        {".hidden", "starts with \".\""},
        {"..", "starts with \".\""},
        {"tab\there", "has a control character"},
        {"c1\xc2\x85", "has a control character"},
        {"del\x7f", "has a control character"},
        {"no-break\xc2\xa0space", ""},
        {"bad\xff", "is not UTF-8 text"},
        {"\xc0\xaf", "is not UTF-8 text"},
        {" lead", "starts or ends with a space"},
    };
    for (const Case& c : cases) {
        // One loop runs every case, so the trace names the case that failed.
        SCOPED_TRACE(c.name);
        auto checked = check_profile_name(c.name);
        if (c.error.empty()) {
            // gtest streams the message only when the expectation fails, so error() is read only
            // from a refused result.
            EXPECT_TRUE(checked) << checked.error();
        } else {
            // ASSERT leaves the whole test on failure, so error() on the next line is never read
            // from an accepted result.
            ASSERT_FALSE(checked);
            EXPECT_NE(checked.error().find(c.error), std::string::npos) << checked.error();
        }
    }
    // The article fits the noun.
    EXPECT_EQ(check_application_name("").error(), "an application name cannot be empty");
}

// The store is built from scratch.path(), so scratch must be declared first: members are
// initialised in declaration order.
class ProfileStoreTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    ProfileStore store{scratch.path()};
};

TEST_F(ProfileStoreTest, SavesListsAndLoadsPerModel) {
    // An empty store lists no profiles and does not report an error.
    EXPECT_EQ(store.list(GARNET).value(), std::vector<std::string>{});
    ASSERT_TRUE(store.save("work", settings_of(GARNET, 800)));
    ASSERT_TRUE(store.save("Game", settings_of(GARNET, 3200)));
    // Saving under an existing name replaces it, so the load further down reads 1000, not 800.
    ASSERT_TRUE(store.save("work", settings_of(GARNET, 1000))) << "replaced";
    ASSERT_TRUE(store.save("other", settings_of(JASPER, 400)));
    // A dot file and a file without the .json suffix sit in the model's folder, so list() must
    // skip them: only "Game" and "work" come back.
    test::write_text(store.folder_of(GARNET) / ".hidden.json", "{}");
    test::write_text(store.folder_of(GARNET) / "notes.txt", "");

    // Profiles are kept at <root>/orvik/profiles/<vid>-<pid>/<name>.json.
    EXPECT_EQ(store.file_of(GARNET, "work"), scratch.path() / "orvik/profiles/1532-0088/work.json");
    // The names were saved as work, Game, work, yet they come back as Game, work: the list is
    // sorted, not kept in saving order.
    EXPECT_EQ(store.list(GARNET).value(), (std::vector<std::string>{"Game", "work"}));
    // JASPER (0084) comes before GARNET (0088) although GARNET was saved first, so models are
    // ordered by id.
    EXPECT_EQ(store.models().value(), (std::vector<hid::VidPid>{JASPER, GARNET}));
    EXPECT_EQ(store.load(GARNET, "work").value().dpi->x, 1000);

    // "other" exists only for JASPER, so it is not found for GARNET; the message names the model
    // and its vid:pid.
    EXPECT_EQ(store.load(GARNET, "other").error(), "no profile 'other' for Norvel Garnet Ultimate (Receiver) (1532:0088)");
    // The name is checked before any path is built, and the next line confirms that nothing was
    // written above the model folders.
    EXPECT_EQ(store.save("../escape", settings_of(GARNET, 800)).error(), "profile name '../escape' has a \"/\"");
    EXPECT_FALSE(fs::exists(scratch.path() / "orvik/profiles/escape.json"));
    // A file moved into another model's folder by hand is not taken for this model's.
    fs::copy_file(store.file_of(JASPER, "other"), store.file_of(GARNET, "moved"));
    // load compares the vid_pid inside the file with the folder's model, so a hand-copied file is
    // refused, and the message names the model the file really holds.
    EXPECT_NE(store.load(GARNET, "moved").error().find("holds the settings of Norvel Jasper V2 (1532:0084)"),
              std::string::npos);
}

TEST_F(ProfileStoreTest, ApplicationLinksFollowRenameAndGoWithDelete) {
    ASSERT_TRUE(store.save("game", settings_of(GARNET, 3200)));
    ASSERT_TRUE(store.save("draw", settings_of(GARNET, 800)));
    ASSERT_TRUE(store.save("game", settings_of(JASPER, 3200)));
    // add_app returns true when it makes a new link and false for a repeat, so the caller learns
    // whether anything changed.
    EXPECT_EQ(store.add_app(GARNET, "game", "cs2"), true);
    EXPECT_EQ(store.add_app(GARNET, "game", "cs2"), false) << "already linked";
    EXPECT_EQ(store.add_app(GARNET, "game", "steam_app_730"), true);
    // An application can be linked once per model. cs2 is accepted under JASPER, but under another
    // GARNET profile it is refused with the name of the profile that holds it.
    EXPECT_EQ(store.add_app(JASPER, "game", "cs2"), true) << "another model may link it too";
    EXPECT_EQ(store.add_app(GARNET, "draw", "cs2").error(),
              "'cs2' is linked to the profile 'game' of Norvel Garnet Ultimate (Receiver) (1532:0088) already; "
              "remove it there first");
    // An unknown profile and an empty application name both fail.
    EXPECT_FALSE(store.add_app(GARNET, "nothing", "gimp"));
    EXPECT_FALSE(store.add_app(GARNET, "draw", ""));

    // The links move with the rename, so both applications are listed under "shooter".
    ASSERT_TRUE(store.rename(GARNET, "game", "shooter"));
    EXPECT_EQ(store.apps(GARNET, "shooter").value(), (std::vector<std::string>{"cs2", "steam_app_730"}));
    // Rename refuses to overwrite an existing profile, and "draw" still loads with 800 afterwards.
    EXPECT_EQ(store.rename(GARNET, "shooter", "draw").error(),
              "a profile 'draw' exists already for Norvel Garnet Ultimate (Receiver) (1532:0088)");
    EXPECT_EQ(store.load(GARNET, "draw").value().dpi->x, 800) << "not replaced";

    // remove_app matches add_app: true when a link was removed, false when there was none.
    EXPECT_EQ(store.remove_app(GARNET, "shooter", "cs2"), true);
    EXPECT_EQ(store.remove_app(GARNET, "shooter", "cs2"), false);
    // Removing the profile deletes its file and its remaining link, steam_app_730, leaving only
    // JASPER's link. A second removal fails because the profile is gone.
    ASSERT_TRUE(store.remove(GARNET, "shooter"));
    EXPECT_FALSE(fs::exists(store.file_of(GARNET, "shooter")));
    EXPECT_EQ(store.app_links(), (std::vector<AppLink>{{JASPER, "game", "cs2"}}));
    EXPECT_FALSE(store.remove(GARNET, "shooter"));
}

TEST_F(ProfileStoreTest, ABrokenLinksFileIsReportedAndNotOverwritten) {
    ASSERT_TRUE(store.save("game", settings_of(GARNET, 3200)));
    // The file is valid JSON, but its one entry has only vid_pid and profile and lacks the
    // application an AppLink holds.
    test::write_text(store.applications_file(), R"({"links": [{"vid_pid": "1532:0088", "profile": "game"}]})");
    // The error gives the index of the bad entry.
    EXPECT_NE(store.add_app(GARNET, "game", "cs2").error().find("links[0] is not a link"), std::string::npos);
    // On a broken file app_links() gives an empty list rather than an error.
    EXPECT_TRUE(store.app_links().empty());
    // The closing text of the broken entry is still on disk, so the failed add_app did not rewrite
    // the file.
    EXPECT_NE(test::read_file(store.applications_file()).find("\"game\"}]}"), std::string::npos);
}

// Members are built in declaration order: bus, then the plugged mouse, then a context, then the
// device that open() finds through that context. The remembered store shares the scratch root with
// the profile store.
class UseProfile : public ProfileStoreTest {
protected:
    std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::create();
    std::shared_ptr<sim::VirtualMouse> mouse = bus->plug(GARNET.product_id);
    std::unique_ptr<hid::HidContext> context = bus->make_context();
    hid::Device device = open();
    RememberedStore remembered{scratch.path()};

    // Throwing during construction makes a fixture without a usable device fail at once, before
    // any test body runs.
    hid::Device open() {
        auto opened = hid::find_supported_device(*context, context->devices());
        if (!opened) throw std::runtime_error(opened.error().message());
        return std::move(*opened);
    }
    // The step callback ignores each step; these tests check only the outcome.
    ProfileOutcome use(std::string_view name) { return use_profile(device, store, name, [](const Step&) {}); }
};

TEST_F(UseProfile, SendsItRemembersItAndItStaysInUseUntilSomethingElseIsRemembered) {
    ASSERT_TRUE(store.save("game", settings_of(GARNET, 3200)));
    const ProfileOutcome used = use("game");
    // The reason is streamed, so a refused use shows why it was refused.
    ASSERT_EQ(used.result, ProfileOutcome::Result::Sent) << used.reason;
    EXPECT_EQ(mouse->state().dpi_x, 3200);
    // Using a profile also writes its settings to the remembered store and marks the profile as in
    // use.
    EXPECT_EQ(remembered.load(GARNET).value()->dpi->x, 3200);
    EXPECT_EQ(store.profile_in_use(GARNET), "game");

    // The in-use mark follows the rename.
    ASSERT_TRUE(store.rename(GARNET, "game", "shooter"));
    EXPECT_EQ(store.profile_in_use(GARNET), "shooter");
    // Once the profile is saved with different contents, it is no longer reported as in use, even
    // under the same name.
    ASSERT_TRUE(store.save("shooter", settings_of(GARNET, 3600)));
    EXPECT_EQ(store.profile_in_use(GARNET), std::nullopt) << "the profile changed since";
    // After the profile is used again and remember() writes what the mouse holds, no profile is
    // reported as in use.
    ASSERT_EQ(use("shooter").result, ProfileOutcome::Result::Sent);
    ASSERT_TRUE(remember(device, remembered));
    EXPECT_EQ(store.profile_in_use(GARNET), std::nullopt) << "what the mouse holds was remembered instead";
}

TEST_F(UseProfile, NothingIsSentOrRememberedWhenAnyPartIsRefused) {
    Settings bad = settings_of(GARNET, 800);
    // The store saves this value without complaint; it is refused only when the profile is used,
    // and the reason names polling_rate.
    bad.polling_rate = 333;
    ASSERT_TRUE(store.save("bad", bad));
    // With the count taken first, the check below proves that neither the refused profile nor a
    // missing one sent any request, not even the valid DPI.
    const auto before = mouse->requests().size();
    const ProfileOutcome used = use("bad");
    EXPECT_EQ(used.result, ProfileOutcome::Result::Refused);
    EXPECT_NE(used.reason.find("polling_rate:"), std::string::npos) << used.reason;
    EXPECT_EQ(use("missing").result, ProfileOutcome::Result::Refused);
    EXPECT_EQ(mouse->requests().size(), before);
    // load succeeds with an empty optional: nothing was remembered.
    EXPECT_FALSE(remembered.load(GARNET).value());
}

TEST_F(UseProfile, ApplyingSettingsLeavesTheRememberedOnesAlone) {
    ASSERT_TRUE(store.save("calm", settings_of(GARNET, 800)));
    ASSERT_EQ(use("calm").result, ProfileOutcome::Result::Sent);
    // apply_profile sends the settings without the store. The mouse takes 3200, but the remembered
    // file keeps 800 and "calm" stays in use.
    const ProfileOutcome applied = apply_profile(device, settings_of(GARNET, 3200), [](const Step&) {});
    ASSERT_EQ(applied.result, ProfileOutcome::Result::Sent) << applied.reason;
    EXPECT_EQ(mouse->state().dpi_x, 3200);
    EXPECT_EQ(remembered.load(GARNET).value()->dpi->x, 800);
    EXPECT_EQ(store.profile_in_use(GARNET), "calm");
    // Settings for another model are refused on this device.
    EXPECT_EQ(apply_profile(device, settings_of(JASPER, 800), [](const Step&) {}).result, ProfileOutcome::Result::Refused);
}

}  // namespace
}  // namespace orvik::settings
