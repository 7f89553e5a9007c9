// Simulated mice kept in a folder: two buses on one folder stand for two programs of one user.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "orvik/hid/commands.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/hid/exchange_lock.hpp"
#include "orvik/hid/queries.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "orvik/sim/state_folder.hpp"

namespace orvik::sim {
namespace {

namespace fs = std::filesystem;
// The two models kept in the folder; their state files are keyed by lowercase hex vendor and
// product joined by a dash, as in "1532-0088".
constexpr hid::VidPid GARNET{0x1532, 0x0088};
constexpr hid::VidPid FLINT{0x1532, 0x00a3};

// Each test gets a fresh temporary root holding a StateFolder, which every bus the test makes
// shares read-only; buses on the same folder behave like separate programs of one user.
class KeptMice : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's own writable
        // buffer, and the created path is read back from that buffer.
        std::string pattern = (fs::temp_directory_path() / "orvik-sim-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        auto opened = StateFolder::open(root / "sim");
        ASSERT_TRUE(opened) << opened.error();
        folder = std::make_shared<const StateFolder>(std::move(*opened));
    }
    // Removes the whole temporary tree, including state files, nodes and any .broken copies.
    void TearDown() override { fs::remove_all(root); }

    // One program's view: a demo bus of these models on the folder.
    std::shared_ptr<SimulatedBus> program(std::vector<hid::VidPid> ids = {GARNET}) {
        // Each call builds a new bus over the same folder, with one mouse per id in order.
        return make_demo_bus(ids, folder);
    }
    // The context is handed back through the reference, so the caller holds it next to the
    // returned Device.
    static hid::Device open(SimulatedBus& bus, hid::VidPid id, std::unique_ptr<hid::HidContext>& context) {
        context = bus.make_context();
        auto device = hid::open_requested_device(*context, context->devices(), id);
        EXPECT_TRUE(device) << (device ? "" : device.error().message());
        // A zero delay keeps the exchanges in these tests from waiting.
        device->response_delay = std::chrono::nanoseconds{0};
        return std::move(*device);
    }
    // Overwrites the Garnet's state file with arbitrary text, the way a hand edit or a damaged
    // write would.
    void write_state_file(const std::string& text) { std::ofstream(folder->state_path("1532-0088")) << text; }

    fs::path root;
    std::shared_ptr<const StateFolder> folder;
};

// Both programs go through the folder: what one writes, the other reads on its next exchange, and
// only the file of the mouse that was touched changes.
TEST_F(KeptMice, WhatOneProgramSendsTheNextOneReadsUnderTheRealNodeLock) {
    auto first = program({GARNET, FLINT});
    std::unique_ptr<hid::HidContext> context;
    const hid::Device garnet = open(*first, GARNET, context);
    // holds_node is true because the simulated node is a real file that the lock can take.
    EXPECT_TRUE(hid::lock_exchanges(garnet).holds_node());  // the node is a lockable file
    ASSERT_TRUE(hid::set_dpi(garnet, 1600, 1600));
    ASSERT_TRUE(hid::set_low_battery_threshold(garnet, 15));

    // A program started later, and one already running, both see it; the Flint was not touched.
    auto second = program({GARNET});
    std::unique_ptr<hid::HidContext> second_context;
    const hid::Device again = open(*second, GARNET, second_context);
    EXPECT_EQ(hid::read_dpi(again)->x, 1600);
    ASSERT_TRUE(hid::set_dpi(again, 900, 900));
    // The first program's open device reads 900 although the second program wrote it, so the first
    // one never cached 1600.
    EXPECT_EQ(hid::read_dpi(garnet)->x, 900);
    // 800 is the demo default, which shows the Flint was untouched.
    EXPECT_EQ(first->mice()[1]->state().dpi_x, 800);
    // keys lists one file per model, in sorted order.
    EXPECT_EQ(folder->keys(), (std::vector<std::string>{"1532-0088", "1532-00a3"}));
    EXPECT_TRUE(first->mice()[0]->protocol_violations().empty());
}

// make_demo_bus without a folder keeps its state in memory, so the folder stays empty until
// program() writes the first state file from demo_state.
TEST_F(KeptMice, AFreshFolderStartsFromTheDemoDefaultsAndAnInMemoryBusWritesNothing) {
    auto bus = make_demo_bus(GARNET);  // no folder: the tests' own bus
    ASSERT_TRUE(bus);
    EXPECT_TRUE(folder->keys().empty());
    auto kept = program();
    const hid::DeviceModel& model = kept->mice()[0]->model();
    auto stored = folder->read("1532-0088", model);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->state, demo_state(model));
    EXPECT_EQ((*stored)->state, bus->mice()[0]->state());
    // A newly written mouse starts plugged.
    EXPECT_TRUE(folder->plugged("1532-0088"));
}

// set_plugged on the folder acts as an outside unplug that every bus on the folder honours,
// including its open handles.
TEST_F(KeptMice, UnplugAndPlugFromOutsideReachEveryProgram) {
    auto bus = program();
    std::unique_ptr<hid::HidContext> context;
    const hid::Device garnet = open(*bus, GARNET, context);
    ASSERT_TRUE(folder->set_plugged("1532-0088", false));

    // Gone: the open handle fails as hidraw's does, and the enumeration lacks it.
    const auto lost = hid::read_dpi(garnet);
    ASSERT_FALSE(lost);
    // The error kind is the one a vanished hidraw node gives.
    EXPECT_EQ(lost.error().kind(), hid::ErrorKind::Disconnected) << lost.error().message();
    ASSERT_TRUE(context->refresh());
    EXPECT_TRUE(context->devices().empty());
    EXPECT_TRUE(program()->enumerate_now().empty()) << "a new program finds it unplugged too";

    // Back with one more plug-in: the old handle stays dead, a new one works.
    {
        // Holding the lock makes reading, bumping and writing the generation one step as far as
        // other programs are concerned; after this plug-in with a higher generation, the old
        // handle still fails.
        const StateFolder::Lock held = folder->lock("1532-0088");
        auto stored = folder->read("1532-0088", bus->mice()[0]->model());
        ++(*stored)->generation;
        ASSERT_TRUE(folder->write("1532-0088", bus->mice()[0]->model(), **stored));
        ASSERT_TRUE(folder->set_plugged("1532-0088", true));
    }
    EXPECT_FALSE(hid::read_dpi(garnet));
    std::unique_ptr<hid::HidContext> replugged;
    EXPECT_TRUE(hid::read_dpi(open(*bus, GARNET, replugged)));

    // The bus's own unplug goes through the folder as well.
    auto other = program();
    // The bus's own unplug is written to the folder, so a second program sees no devices.
    bus->unplug(*bus->mice()[0]);
    EXPECT_TRUE(other->make_context()->devices().empty());
}

// Each bad file is warned about, moved aside to a .broken copy, and replaced by the demo defaults.
TEST_F(KeptMice, ABrokenOrForeignStateFileIsKeptAsideAndTheMouseStartsAfresh) {
    const hid::DeviceModel& model = *hid::find_model(GARNET.vendor_id, GARNET.product_id);
    std::ostringstream good;
    {
        auto bus = program();
        // The good text is captured from a program that then goes out of scope, leaving a valid
        // file to derive the cases from.
        good << std::ifstream(folder->state_path("1532-0088")).rdbuf();
    }
    // Replaces the first occurrence of from in the good text; the EXPECT catches a case whose
    // anchor no longer appears in the file.
    auto replaced = [&](std::string from, std::string to) {
        std::string text = good.str();
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // 80000 keys in one flat object, far past the 256-key limit that the warning names.
    std::string wide = "{\"0\":0";
    for (int i = 1; i < 80000; ++i) wide += ",\"" + std::to_string(i) + "\":0";
    wide += "}";
    // For the size cases, 2 << 20 is 2097152 spaces, and 1 << 19 is 524288 brackets opening and
    // then as many closing, far beyond 32 levels.
    const struct {
        std::string text;
        std::string why;
    } cases[] = {
        {"", "syntax error"},
        {"{\"dpi\": 1600", "syntax error"},
        {"[1, 2]", "not the state of a simulated mouse"},
        {replaced("\"1532:0088\"", "\"1532:00a3\""), "it holds a 1532:00a3 mouse, not a 1532:0088"},
        {replaced("\"version\": 1", "\"version\": 2"), "format version 2 is not 1"},
        {replaced("\"dpi_x\": 800", "\"dpi_x\": 70000"), "\"dpi_x\" is not a whole number from 0 to 65535"},
        {replaced("\"dpi_x\": 800", "\"dpi_x\": -1"), "\"dpi_x\" is not a whole number"},
        {replaced("\"charging\": true", "\"charging\": 1"), "type must be boolean"},
        {replaced("\"serial\"", "\"serial_number\""), "key 'serial' not found"},
        {std::string(2 << 20, ' '), "too large for a settings file"},
        {std::string(1 << 19, '[') + std::string(1 << 19, ']'), "nested deeper than 32 levels"},
        {wide, "an object has more than 256 keys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        write_state_file(c.text);
        // load_or_create returns the demo state together with a warning that names the reason and
        // where the old text was kept.
        const auto loaded = folder->load_or_create("1532-0088", model, demo_state(model));
        ASSERT_TRUE(loaded.warning);
        EXPECT_NE(loaded.warning->find(c.why), std::string::npos) << *loaded.warning;
        EXPECT_NE(loaded.warning->find("kept as"), std::string::npos) << *loaded.warning;
        EXPECT_EQ(loaded.stored.state, demo_state(model));
        std::ostringstream kept;
        // The original text, even an empty one, must sit unchanged beside the state file under a
        // .broken suffix.
        kept << std::ifstream(folder->state_path("1532-0088").string() + ".broken").rdbuf();
        EXPECT_EQ(kept.str(), c.text);
        // After the warning the state file is rewritten whole, so a plain read now succeeds.
        EXPECT_TRUE(folder->read("1532-0088", model).has_value()) << "rewritten whole";
    }

    // A program meeting one carries on with the defaults.
    write_state_file("garbage");
    auto bus = program();
    std::unique_ptr<hid::HidContext> context;
    // A program that meets an unreadable file starts from the demo defaults, whose dpi is 800.
    EXPECT_EQ(hid::read_dpi(open(*bus, GARNET, context))->x, 800);
}

// The watcher reports node files appearing and vanishing in the folder, whichever program causes
// it.
TEST_F(KeptMice, TheFolderAnnouncesNodesComingAndGoing) {
    auto watched = watch_state_folder(folder->path());
    ASSERT_TRUE(watched) << watched.error().text;
    hid::HotplugSource& source = **watched;
    EXPECT_TRUE(source.read_events().empty());

    // The second mouse of a model gets a "-2" suffix on its node name.
    auto bus = program({GARNET, GARNET});  // two of a model: two nodes
    // set_plugged false removes only the first Garnet's node, which gives the single Remove.
    ASSERT_TRUE(folder->set_plugged("1532-0088", false));
    // A .node file whose name is no mouse's key makes no event.
    std::ofstream(folder->path() / "notes.node") << "";  // not a mouse's node

    const auto events = source.read_events();
    std::vector<std::pair<hid::HotplugAction, std::string>> seen;
    for (const auto& e : events) {
        seen.emplace_back(e.action, fs::path(e.path).filename().string());
        if (e.action == hid::HotplugAction::Add) {
            EXPECT_EQ((hid::VidPid{e.vendor_id, e.product_id}), GARNET);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::pair<hid::HotplugAction, std::string>>{
                        {hid::HotplugAction::Add, "1532-0088.node"},
                        {hid::HotplugAction::Add, "1532-0088-2.node"},
                        {hid::HotplugAction::Remove, "1532-0088.node"},
                    }));
    // After the unplug the mouse may have no paths, so the expected path then comes from
    // folder->node_path.
    EXPECT_EQ(events.front().path, bus->mice()[0]->paths().empty() ? folder->node_path("1532-0088").string()
                                                                   : bus->mice()[0]->paths()[0]);
    // Watching a folder that does not exist fails.
    EXPECT_FALSE(watch_state_folder(root / "missing"));
}

}  // namespace
}  // namespace orvik::sim
