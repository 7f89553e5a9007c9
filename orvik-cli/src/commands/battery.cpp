// `orvik battery`: the battery of every plugged-in mouse, once or on every change.

#include <memory>
#include <string>

#include <fmt/format.h>

#include "orvik/battery/command.hpp"
#include "commands.hpp"
#include "orvik/hid/hotplug.hpp"
#include "command_line.hpp"
#include "orvik/settings/values.hpp"

namespace orvik::cli {

namespace {

// Far beyond any sensible interval; keeps the deadline arithmetic small.
constexpr std::uint32_t MAX_WATCH_SECONDS = 86'400;

// check turns the parsed options into request_, and run hands request_ to run_battery together
// with the output streams and an optional waiter.
class BatteryCommand : public Command {
public:
    DeviceOption device_option;
    bool json = false;
    bool notify = false;
    std::string watch_text;
    CLI::Option* watch_option = nullptr;

    // The command's own -d is resolved against the global one by requested_device.
    void check(const GlobalOptions& globals) override {
        request_.device = requested_device(device_option, globals);
        request_.json = json;
        request_.notify = notify;
        // --watch not given leaves request_.watch unset, so the batteries are read once.
        if (watch_option->count() == 0) return;
        // A flag without a value reads as "true".
        const auto seconds = watch_text.empty() || watch_text == "true"
                                 ? static_cast<std::uint32_t>(battery::DEFAULT_WATCH_INTERVAL.count())
                                 : or_usage_error(settings::parse_number(watch_text, MAX_WATCH_SECONDS), "--watch");
        // Examples: `--watch` alone uses DEFAULT_WATCH_INTERVAL, `--watch=30` gives 30 seconds,
        // and `--watch=5` is a usage error. parse_number bounds the value by MAX_WATCH_SECONDS.
        if (seconds < battery::MIN_WATCH_INTERVAL.count())
            usage_error(fmt::format("invalid --watch: {} seconds is too often; at least {}", seconds,
                                    battery::MIN_WATCH_INTERVAL.count()));
        request_.watch = std::chrono::seconds(seconds);
    }
    bool takes_device() const override { return true; }

    int run(Session& session) override {
        // Notifications go over D-Bus, which the agent program brings.
        if (notify) return session.hand_over();
        // open_context failing ends the command with EXIT_DEVICE_OR_SYSTEM.
        auto context = session.open_context();
        if (!context) return EXIT_DEVICE_OR_SYSTEM;
        std::unique_ptr<battery::Waiter> waiter;
        if (request_.watch) {
            // Without announcements (no udev daemon, a container) the watch polls.
            std::unique_ptr<hid::HotplugSource> hotplug;
            // If no hotplug monitor opens, hotplug stays null and the waiter is made without one.
            if (auto monitor = session.open_hotplug()) hotplug = std::move(*monitor);
            auto made = battery::make_signal_waiter(std::move(hotplug));
            if (!made) return session.failure(made.error());
            waiter = std::move(*made);
        }
        // waiter is null unless --watch was given; the third service is passed as null.
        battery::BatteryServices services{session.out(), session.err(), nullptr, waiter.get()};
        return battery::run_battery(*context, request_, services);
    }

private:
    battery::BatteryRequest request_;
};

}  // namespace

void add_battery_command(Parser& parser) {
    auto command = std::make_shared<BatteryCommand>();
    CLI::App* app =
        parser.add(parser.app(), "battery", "Battery level of every plugged-in mouse that has one", command);
    add_device_option(*app, command->device_option);
    app->add_flag("--json", command->json, "Print one JSON object per line");
    // The option pointer is kept so check can tell whether --watch was given, even without a
    // value.
    command->watch_option =
        app->add_flag("--watch", command->watch_text,
                      "Keep running and print a line whenever something changes; --watch=SECONDS sets how often "
                      "the mice are read (default 60, at least 10)");
    app->add_flag("--notify", command->notify,
                  "Show a desktop notification when a mouse's battery falls to its warning threshold");
}

}  // namespace orvik::cli
