// The battery watch against the simulated bus, driven by a scripted clock: what is printed and
// when, what is sent, and when the low-battery notification is raised.

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "orvik/battery/command.hpp"
#include "orvik/battery/tracker.hpp"
#include "orvik/battery/watch.hpp"
#include "orvik/sim/announcements.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::battery {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

constexpr std::uint16_t BERYL = 0x0062;         // battery, "Norvel Beryl (Receiver)"
constexpr std::uint16_t GARNET_ULTIMATE = 0x0088;  // battery, "Norvel Garnet Ultimate (Receiver)"
constexpr std::uint16_t JASPER_V2 = 0x0084;     // no battery
constexpr const char* BERYL_NAME = "Norvel Beryl (Receiver)";

// Raw battery bytes and the percent they read as.
constexpr std::uint8_t RAW_80 = 204, RAW_70 = 179, RAW_20 = 51, RAW_15 = 38, RAW_14 = 36, RAW_4 = 10;

// A clock that only moves when the loop waits. Each scripted event happens at its time; an
// announced one ends the wait early, as a hotplug announcement would. At every wait the lines
// printed since the last one are stamped with the time: the timeline shows when each appeared.
class ScriptedWaiter final : public Waiter {
public:
    // One scripted step: when it happens, what it changes on the bus, and whether it ends the
    // current wait like a hotplug announcement.
    struct Event {
        seconds at;
        std::function<void()> act;
        bool announced = false;
    };

    // end_ is the last time a deadline may fall on; the first wait whose deadline lies past it
    // stops the loop.
    ScriptedWaiter(const std::ostringstream& out, seconds end) : out_(out), end_(end) {}

    // The script is consumed from the front and never sorted, so steps must be added in time
    // order.
    void at(seconds when, std::function<void()> act, bool announced = false) {
        script_.push_back({when, std::move(act), announced});
    }
    Clock::time_point now() const { return now_; }
    seconds elapsed() const { return std::chrono::duration_cast<seconds>(now_ - START); }
    const std::vector<std::pair<seconds, std::string>>& timeline() const { return timeline_; }
    std::size_t waits() const { return waits_; }

    // Runs every step due by the deadline, including one at exactly the deadline, before reporting
    // it; with end 480s and a 60s interval the deadlines 60s to 480s return Deadline and the wait
    // for 540s returns Stop, so the last poll is at 480s.
    Wake wait_until(Clock::time_point deadline) override {
        ++waits_;
        // Stamping first gives the lines printed by the poll after the previous wake that wake's
        // time.
        stamp();
        while (!script_.empty() && START + script_.front().at <= deadline) {
            Event event = std::move(script_.front());
            script_.pop_front();
            // The max keeps the clock from running backward when a step's time has already passed.
            now_ = std::max(now_, START + event.at);
            event.act();
            // An announced step returns at once; later steps due by the same deadline are left for
            // the next call.
            if (event.announced) return Wake::Devices;
        }
        if (deadline > START + end_) return Wake::Stop;
        now_ = deadline;
        return Wake::Deadline;
    }

    // Lines printed after the last wait (the loop has returned).
    void finish() { stamp(); }

private:
    // The clock's epoch serves as time zero; elapsed() and the scripted times are measured from
    // it.
    static inline const Clock::time_point START{};

    // Only complete lines are stamped; a trailing partial line stays unconsumed until its newline
    // arrives.
    void stamp() {
        const std::string all = out_.str();
        std::size_t start = consumed_;
        for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
            timeline_.emplace_back(elapsed(), all.substr(start, end - start));
        consumed_ = start;
    }

    const std::ostringstream& out_;
    seconds end_;
    Clock::time_point now_ = START;
    std::deque<Event> script_;
    std::vector<std::pair<seconds, std::string>> timeline_;
    std::size_t consumed_ = 0;
    std::size_t waits_ = 0;
};

// Ids are the count shown so far, so the first notification gets 1; a failing notifier answers at
// once with an error and records nothing.
class RecordingNotifier final : public Notifier {
public:
    std::vector<Notification> shown;
    bool fail = false;

    void show(const Notification& n, Shown done) override {
        if (fail) return done(std::unexpected(std::string("no notification service answered: not here")));
        shown.push_back(n);
        done(static_cast<std::uint32_t>(shown.size()));
    }
};

// out must be declared before waiter, which keeps a reference to it from construction on.
struct WatchRun {
    std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::create();
    std::unique_ptr<hid::HidContext> context;
    std::ostringstream out;
    std::ostringstream err;
    ScriptedWaiter waiter;
    RecordingNotifier notifier;

    explicit WatchRun(seconds end) : waiter(out, end) {}

    int run(BatteryRequest request) {
        // The context is made at the first run, so mice plugged before then are in its initial
        // enumeration.
        if (!context) context = bus->make_context();
        // The tracker's clock is the scripted one, so time advances only through waits.
        BatteryServices services{out, err, &notifier, &waiter, [this] { return waiter.now(); }};
        const int status = run_battery(*context, request, services);
        waiter.finish();
        return status;
    }
};

using Timeline = std::vector<std::pair<seconds, std::string>>;

BatteryRequest watching(seconds interval, bool notify = false) {
    BatteryRequest r;
    r.watch = interval;
    r.notify = notify;
    return r;
}
BatteryRequest once(std::optional<std::uint16_t> product_id = std::nullopt, bool json = false) {
    BatteryRequest r;
    // A product id becomes a device filter, paired with the vendor id.
    if (product_id) r.device = hid::VidPid{hid::NORVEL_VENDOR_ID, *product_id};
    r.json = json;
    return r;
}

std::string line(std::string_view text) { return std::string(BERYL_NAME) + ": " + std::string(text); }

// Every request a mouse got is one of the battery query's three, in their order.
void expect_only_battery_queries(const sim::VirtualMouse& mouse) {
    static constexpr std::uint8_t ORDER[] = {0x80, 0x84, 0x81};
    // next is the position expected in ORDER; seeing the first command again restarts it, so
    // first, first, second, third passes while first, third fails.
    std::size_t next = 0;
    for (const sim::BufferBytes& request : mouse.requests()) {
        // Buffer: report id, status, txn, seq (2), protocol type, size, class, command.
        EXPECT_EQ(request[7], 0x07);
        if (request[8] == ORDER[0]) next = 0;  // a query that failed at its first exchange ends there
        EXPECT_EQ(request[8], ORDER[next]) << "out of order";
        // Wraps after the third, so back-to-back queries must each start at the first.
        next = (next + 1) % 3;
    }
    EXPECT_TRUE(mouse.protocol_violations().empty());
}

TEST(BatteryWatch, PrintsOnlyChangesThroughLeavingReturningDrainingChargingAndSleeping) {
    // Each change lands between timed polls and shows at the next one: the drop at 100s appears at
    // 120s, the unplug at 130s as disconnected at 180s, the sleep fault at 310s as asleep at 360s;
    // the unchanged poll at 480s prints nothing.
    WatchRun w(480s);
    auto mouse = w.bus->plug(BERYL);
    mouse->state().battery_raw = RAW_80;
    w.waiter.at(100s, [&] { mouse->state().battery_raw = RAW_70; });
    w.waiter.at(130s, [&] { w.bus->unplug(*mouse); });
    w.waiter.at(200s, [&] { w.bus->replug(*mouse); });
    w.waiter.at(250s, [&] { mouse->state().charging = true; });
    w.waiter.at(310s, [&] { mouse->arm_always(sim::Fault::answer_status(sim::STATUS_TIMED_OUT)); });
    w.waiter.at(370s, [&] { mouse->disarm(); });

    EXPECT_EQ(w.run(watching(60s)), 0);
    const Timeline expected = {
        {0s, line("80 %, not charging")},  {120s, line("70 %, not charging")},
        {180s, line("disconnected")},      {240s, line("70 %, not charging")},
        {300s, line("70 %, charging")},    {360s, line("asleep or out of range")},
        {420s, line("70 %, charging")},
    };
    EXPECT_EQ(w.waiter.timeline(), expected);
    EXPECT_EQ(w.err.str(), "");
    expect_only_battery_queries(*mouse);
}

TEST(BatteryWatch, AnnouncementsReadNewcomersAndReportLeaversAtOnceWithoutTouchingTheOthers) {
    // Announced steps wake the loop for a newcomers-only poll, so the unplug and replug show at
    // 30s and 45s rather than at the next minute.
    WatchRun w(300s);
    auto beryl = w.bus->plug(BERYL);
    auto garnet = w.bus->plug(GARNET_ULTIMATE);
    garnet->state().charging = true;
    w.waiter.at(30s, [&] { w.bus->unplug(*beryl); }, true);
    w.waiter.at(45s, [&] { w.bus->replug(*beryl); }, true);
    std::size_t garnet_requests = 0;
    w.waiter.at(46s, [&] { garnet_requests = garnet->requests().size(); });
    // A flood of announcements about other devices: nothing is read, nothing printed.
    for (int i = 0; i < 200; ++i) w.waiter.at(50s, [] {}, true);
    std::size_t after_flood = 0;
    w.waiter.at(59s, [&] { after_flood = beryl->requests().size() + garnet->requests().size(); });

    EXPECT_EQ(w.run(watching(60s)), 0);
    const Timeline expected = {
        {0s, line("80 %, not charging")},
        {0s, "Norvel Garnet Ultimate (Receiver): 80 %, charging"},
        {30s, line("disconnected")},
        {45s, line("80 %, not charging")},
    };
    EXPECT_EQ(w.waiter.timeline(), expected);
    // Newcomer polls skip GARNET_ULTIMATE, which stayed read at the same path, so its count stays
    // at the first query's three.
    EXPECT_EQ(garnet_requests, 3u) << "the Garnet was read only at the start";
    // Three from BERYL's first read, three from its re-read at 45s and three from GARNET_ULTIMATE:
    // the 200 announcements at 50s read nothing, because both mice are known and read.
    EXPECT_EQ(after_flood, 9u);
    // Five timed polls, 60s to 300s, add three requests each to BERYL, well past the twelve
    // checked.
    EXPECT_GE(beryl->requests().size(), 12u) << "timed polls still read everyone";
}

TEST(BatteryWatch, NotifiesOncePerCrossingAndAgainWhenCritical) {
    // Low at 60s (id 1); quiet at 14 % and while asleep, since unread states leave the alert
    // alone; critical at 300s, replacing id 1; charging at 360s ends the alert; back on battery at
    // 4 %, the 420s poll crosses straight to critical again.
    WatchRun w(900s);
    auto mouse = w.bus->plug(BERYL);  // warning threshold 15 %
    mouse->state().battery_raw = RAW_20;
    w.waiter.at(50s, [&] { mouse->state().battery_raw = RAW_15; });   // at the threshold: notify
    w.waiter.at(110s, [&] { mouse->state().battery_raw = RAW_14; });  // still low: quiet
    w.waiter.at(170s, [&] { mouse->arm_always(sim::Fault::answer_status(sim::STATUS_TIMED_OUT)); });
    w.waiter.at(230s, [&] { mouse->disarm(); });                       // back, still low: quiet
    w.waiter.at(290s, [&] { mouse->state().battery_raw = RAW_4; });    // below 5 %: critical
    w.waiter.at(350s, [&] { mouse->state().charging = true; });        // charging: the crossing ends
    w.waiter.at(410s, [&] { mouse->state().charging = false; });       // unplugged again at 4 %

    EXPECT_EQ(w.run(watching(60s, true)), 0);
    const auto& shown = w.notifier.shown;
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_FALSE(shown[0].critical);
    EXPECT_EQ(shown[0].body, "Norvel Beryl (Receiver): 15 % left (warning at 15 %). Connect it to charge.");
    EXPECT_EQ(shown[0].replaces, 0u);
    EXPECT_TRUE(shown[1].critical);
    EXPECT_EQ(shown[1].replaces, 1u) << "the critical one takes the low one's place";
    EXPECT_TRUE(shown[2].critical);
    EXPECT_EQ(w.err.str(), "");
}

// The raw battery byte that reads as `percent`.
constexpr std::uint8_t raw_for(std::uint8_t percent) {
    // Counts up from 0 to the smallest raw byte whose percent reaches the wanted level, so the
    // percent given must be reachable.
    std::uint8_t raw = 0;
    while (hid::raw_to_percent(raw) < percent) ++raw;
    return raw;
}

// Readings a minute apart against the Beryl's 15 % threshold, and the notifications they raise: a
// level wobbling around a boundary raises it once; only a climb of 3 points past the boundary, or
// charging, ends the alert.
TEST(BatteryWatch, AlertsRiseOnceAndEndOnlyWithAMarginOrCharging) {
    // One minute's state: the level to show and whether the mouse is charging.
    struct Step {
        std::uint8_t level;
        bool charging = false;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> shown;  // "low" or "critical", in order
    };
    // These expectations pin the margins: a low alert ends only at 18 % (threshold 15 plus 3) or
    // on charging, and a critical one only at 8 %, so a wobble of one or two points never raises a
    // second notice.
    const std::vector<Case> cases = {
        {"wobble around the threshold", {{16}, {15}, {16}, {15}, {16}, {15}}, {"low"}},
        {"two points above is not enough", {{15}, {17}, {15}}, {"low"}},
        {"three points above ends it", {{15}, {18}, {15}}, {"low", "low"}},
        {"charging ends it at once", {{15}, {15, true}, {15}}, {"low", "low"}},
        {"exactly 5 % is low, not critical", {{20}, {5}}, {"low"}},
        {"wobble around critical", {{5}, {4}, {5}, {4}, {5}, {4}}, {"low", "critical"}},
        {"critical ends only at 8 %", {{4}, {7}, {4}, {8}, {4}}, {"critical", "critical"}},
        {"out of critical but still low", {{4}, {10}, {16}, {15}}, {"critical"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto minutes = static_cast<long>(c.steps.size());
        // Steps change at 60i-30 s, halfway between polls, and end sits 30 s after the last poll,
        // so n steps give exactly n polls: for 6 steps, polls at 0s to 300s and a stop at 360s.
        WatchRun w(seconds(60 * minutes - 30));
        auto mouse = w.bus->plug(BERYL);  // warning threshold 15 %
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step step = c.steps[i];
            auto set = [&, step] {
                mouse->state().battery_raw = raw_for(step.level);
                mouse->state().charging = step.charging;
            };
            // The first step is set before the run, so the initial poll already sees it.
            if (i == 0)
                set();
            else
                w.waiter.at(seconds(60 * static_cast<long>(i) - 30), set);
        }
        EXPECT_EQ(w.run(watching(60s, true)), 0);
        // Each step's state differs from the one before, so every poll prints a line.
        EXPECT_EQ(w.waiter.timeline().size(), c.steps.size()) << "a reading a minute";
        std::vector<std::string> shown;
        for (const Notification& n : w.notifier.shown) shown.push_back(n.critical ? "critical" : "low");
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(BatteryWatch, JsonPrintsAChangeOfTheThresholdAlone) {
    // The threshold change at 30s shows at the 60s poll only because the JSON line includes
    // low_threshold; the text line would stay the same.
    WatchRun w(100s);
    auto mouse = w.bus->plug(BERYL);
    w.waiter.at(30s, [&] { mouse->state().threshold_raw = raw_for(20); });
    BatteryRequest request = watching(60s);
    request.json = true;
    EXPECT_EQ(w.run(request), 0);
    const std::string head = R"j({"model":"Norvel Beryl (Receiver)","vid_pid":"1532:0062","status":"ok","level":80,"charging":false,)j";
    const Timeline expected = {{0s, head + R"j("low_threshold":15})j"}, {60s, head + R"j("low_threshold":20})j"}};
    EXPECT_EQ(w.waiter.timeline(), expected);
}

TEST(BatteryWatch, NotificationServiceMissingIsAWarningOncePerCrossing) {
    // The mouse starts below its threshold, so the crossing happens at the first poll; later polls
    // keep the alert raised, so the failure is warned about once in five minutes.
    WatchRun w(300s);
    auto mouse = w.bus->plug(BERYL);
    mouse->state().battery_raw = RAW_14;
    w.notifier.fail = true;
    EXPECT_EQ(w.run(watching(60s, true)), 0);
    EXPECT_EQ(w.err.str(),
              "warning: Norvel Beryl (Receiver): could not show the low-battery notification: no notification "
              "service answered: not here\n");
    EXPECT_EQ(w.waiter.timeline().size(), 1u);
}

TEST(BatteryWatch, WaitsForAMouseThatIsNotThereYetAndKeepsItsPaceAfterASuspend) {
    // Deadlines 10s to 200s give twenty waits, and the twenty-first, for 210s, returns Stop; the
    // mouse plugged at 25s without an announcement is found by the 30s poll.
    WatchRun w(200s);
    std::shared_ptr<sim::VirtualMouse> mouse;
    w.waiter.at(25s, [&] { mouse = w.bus->plug(BERYL); });
    EXPECT_EQ(w.run(watching(10s)), 0);
    EXPECT_EQ(w.err.str(), "no supported Norvel mouse with a battery found; waiting for one\n");
    const Timeline expected = {{30s, line("80 %, not charging")}};
    EXPECT_EQ(w.waiter.timeline(), expected);
    EXPECT_EQ(w.waiter.waits(), 21u) << "one wait per interval, no busy loop";
}

TEST(BatteryWatch, EnumerationFailureIsSaidOnceAndKeepsTheLastState) {
    WatchRun w(300s);
    w.bus->plug(BERYL);
    w.waiter.at(30s, [&] { w.bus->set_enumeration_failure("No such file or directory"); });
    w.waiter.at(200s, [&] { w.bus->set_enumeration_failure(std::nullopt); });
    EXPECT_EQ(w.run(watching(60s)), 0);
    // While listing fails, from the 60s poll to the 180s one, the same error is printed once, with
    // the context's own prefix.
    EXPECT_EQ(w.err.str(), "warning: cannot list the HID devices: hidapi error: No such file or directory\n");
    // The mouse keeps its read state through the failure, and the 240s poll finds the same line,
    // so nothing more is printed.
    EXPECT_EQ(w.waiter.timeline().size(), 1u) << "no made-up disconnection";
}

// One reading: a line per plugged-in mouse with a battery, in catalog order.
TEST(BatteryOnce, OneLinePerMouseWithABatteryAndTheExitStatus) {
    struct Case {
        std::string name;
        std::vector<std::uint16_t> plugged;
        std::function<void(sim::SimulatedBus&)> prepare;
        BatteryRequest request;
        int status;
        std::string out;
        std::string err;
    };
    // Only BERYL is made to time out, so the other mouse still reads and the exit status stays 0.
    auto asleep = [](sim::SimulatedBus& bus) {
        for (auto& m : bus.mice())
            if (m->model().product_id == BERYL) m->arm_always(sim::Fault::answer_status(sim::STATUS_TIMED_OUT));
    };
    // Every mouse fails to open, giving the cannot-open line and no reading.
    auto locked = [](sim::SimulatedBus& bus) {
        for (auto& m : bus.mice()) m->arm_always(sim::Fault::open_fails("Permission denied"));
    };
    const std::vector<Case> cases = {
        {"two mice and one without battery", {JASPER_V2, GARNET_ULTIMATE, BERYL}, {}, once(), 0,
         line("80 %, not charging") + "\nNorvel Garnet Ultimate (Receiver): 80 %, not charging\n", ""},
        {"-d picks one", {GARNET_ULTIMATE, BERYL}, {}, once(BERYL), 0,
         line("80 %, not charging") + "\n", ""},
        {"json", {BERYL}, {}, once(std::nullopt, true), 0,
         R"j({"model":"Norvel Beryl (Receiver)","vid_pid":"1532:0062","status":"ok","level":80,"charging":false,"low_threshold":15})j"
         "\n",
         ""},
        {"one asleep, one read", {GARNET_ULTIMATE, BERYL}, asleep, once(), 0,
         line("asleep or out of range") + "\nNorvel Garnet Ultimate (Receiver): 80 %, not charging\n", ""},
        {"only one, asleep", {BERYL}, asleep, once(std::nullopt, true), 1,
         R"j({"model":"Norvel Beryl (Receiver)","vid_pid":"1532:0062","status":"asleep","level":null,"charging":null,"low_threshold":null})j"
         "\n",
         "error: no mouse could be read\n"},
        {"cannot open", {BERYL}, locked, once(), 1,
         line("cannot open: permission denied opening Norvel HID device. Run `orvik udev install` to grant the "
              "local user access on Linux, or run with sudo") +
             "\n",
         "error: no mouse could be read\n"},
        {"none with a battery", {JASPER_V2}, {}, once(), 1, "", "error: no supported Norvel mouse with a battery found\n"},
        {"-d absent", {GARNET_ULTIMATE}, {}, once(BERYL), 1, "",
         "error: no Norvel device with VID:PID 1532:0062 found on this system\n"},
        {"-d without battery", {JASPER_V2}, {}, once(JASPER_V2), 1, "",
         "error: Norvel Jasper V2 has no battery\n"},
        {"-d unknown", {}, {}, once(0x0001), 1, "",
         "error: device 1532:0001 is not yet supported by orvik-hid\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A single reading never waits, whatever its outcome, so the end time is never consulted.
        WatchRun w(0s);
        for (std::uint16_t pid : c.plugged) w.bus->plug(pid);
        if (c.prepare) c.prepare(*w.bus);
        EXPECT_EQ(w.run(c.request), c.status);
        EXPECT_EQ(w.out.str(), c.out);
        EXPECT_EQ(w.err.str(), c.err);
        EXPECT_EQ(w.waiter.waits(), 0u);
    }
}

TEST(BatteryOnce, ReadingIsTheThreeBatteryExchangesOnly) {
    WatchRun w(0s);
    auto mouse = w.bus->plug(BERYL);
    ASSERT_EQ(w.run(once()), 0);
    // One reading is exactly the three exchanges of one battery query.
    ASSERT_EQ(mouse->requests().size(), 3u);
    expect_only_battery_queries(*mouse);
}

// Announcements written into a pipe by the test.
class PipeSource final : public hid::HotplugSource {
public:
    // Each announce queues one event and writes one byte, making the read end readable;
    // read_events drains up to 64 bytes and returns every queued event at once.
    int fds[2] = {-1, -1};
    std::vector<hid::HotplugEvent> waiting;
    PipeSource() { EXPECT_EQ(::pipe(fds), 0); }
    ~PipeSource() override {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void announce(hid::HotplugAction action, std::uint16_t vendor_id) {
        waiting.push_back({action, "/dev/hidraw9", vendor_id, 0, {}});
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
    }
    int fd() const override { return fds[0]; }
    std::vector<hid::HotplugEvent> read_events() override {
        char buffer[64];
        (void)!::read(fds[0], buffer, sizeof buffer);
        return std::exchange(waiting, {});
    }
};

TEST(SignalWaiter, EndsOnTheDeadlineAMouseAnnouncementOrAStopSignal) {
    // The waiter blocks SIGINT and SIGTERM when it is made, so the signals raised below stay
    // pending and are read from its signalfd.
    auto owned = std::make_unique<PipeSource>();
    PipeSource& source = *owned;
    auto waiter = make_signal_waiter(std::move(owned));
    ASSERT_TRUE(waiter) << waiter.error();

    EXPECT_EQ((*waiter)->wait_until(Clock::now() + 20ms), Wake::Deadline);
    source.announce(hid::HotplugAction::Add, hid::NORVEL_VENDOR_ID);
    EXPECT_EQ((*waiter)->wait_until(Clock::now() + 60s), Wake::Devices);
    // A removal counts whatever the vendor, since it names only the node.
    source.announce(hid::HotplugAction::Remove, 0);
    EXPECT_EQ((*waiter)->wait_until(Clock::now() + 60s), Wake::Devices);
    source.announce(hid::HotplugAction::Add, 0x046d);  // another vendor's device: keep waiting
    EXPECT_EQ((*waiter)->wait_until(Clock::now() + 20ms), Wake::Deadline);
    // Blocked while the waiter lives, so it is taken from the signalfd instead of ending the test.
    ASSERT_EQ(::raise(SIGTERM), 0);
    // Pending while blocked, SIGTERM is taken from the signalfd and the wait ends as Stop.
    EXPECT_EQ((*waiter)->wait_until(Clock::now() + 60s), Wake::Stop);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ((*waiter)->wait_until(Clock::now() + 60s), Wake::Stop);
}

// An error flag on the announcements (the system's queue overflowed) means devices may have come
// or gone: it ends the wait at once, every time, and the announcements after it still arrive.
TEST(SignalWaiter, LostAnnouncementsEndTheWaitAndListeningGoesOnUntilAHangUp) {
    auto channel = sim::AnnouncementChannel::create();
    auto waiter = make_signal_waiter(channel->source());
    ASSERT_TRUE(waiter) << waiter.error();
    channel->announce({.path = "/dev/hidraw9", .vendor_id = hid::NORVEL_VENDOR_ID});
    channel->overflow();  // the addition is lost with the rest
    // The overflow ends the wait as Devices and starts a pause during which the announcement fd is
    // left out of the poll.
    EXPECT_EQ((*waiter)->wait_until(Clock::now() + 10s), Wake::Devices);
    channel->overflow();
    // A second overflow ends the next wait the same way.
    EXPECT_EQ((*waiter)->wait_until(Clock::now() + 10s), Wake::Devices);
    channel->announce({.path = "/dev/hidraw9", .vendor_id = hid::NORVEL_VENDOR_ID});
    // Once the pause has run out within the wait, an ordinary announcement still ends it, so
    // listening resumed.
    EXPECT_EQ((*waiter)->wait_until(Clock::now() + 10s), Wake::Devices);
    // With nothing queued, the wait runs to its deadline.
    EXPECT_EQ((*waiter)->wait_until(Clock::now() + 20ms), Wake::Deadline);

    auto owned = std::make_unique<PipeSource>();
    PipeSource& pipe = *owned;
    auto hung = make_signal_waiter(std::move(owned));
    ASSERT_TRUE(hung) << hung.error();
    ::close(pipe.fds[1]);
    // Closing the write end makes the read end report a hang-up; the waiter drops the source and
    // waits out the deadline instead of waking at once for ever.
    pipe.fds[1] = -1;
    EXPECT_EQ((*hung)->wait_until(Clock::now() + 20ms), Wake::Deadline) << "a hang-up is no change";
}

}  // namespace
}  // namespace orvik::battery
