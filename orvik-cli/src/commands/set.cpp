// `orvik set SETTING ...`: change one setting of a mouse.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands.hpp"
#include "parser.hpp"
#include "set_args.hpp"
#include "settings.hpp"

namespace orvik::cli {

namespace {

// One `orvik set` subcommand: its arguments are read into a setting once parsing is done.
class SetCommand : public Command {
public:
    SetCommand(std::shared_ptr<DeviceOption> device_option, std::function<SetRequest()> parse)
        : device_option_(std::move(device_option)), parse_(std::move(parse)) {}

    void check(const GlobalOptions& globals) override {
        device_ = requested_device(*device_option_, globals);
        setting_ = parse_();
    }
    bool takes_device() const override { return true; }

    int run(Session& session) override {
        auto context = session.open_context();
        if (!context) return EXIT_DEVICE_OR_SYSTEM;
        auto device = session.open_mouse(*context, device_);
        if (!device) return session.device_failure(device.error());
        if (auto applied = apply_setting(*device, *setting_); !applied)
            return session.failure(fmt::format("{}: {}", action_label(*setting_), applied.error().message()));
        session.out() << fmt::format("{}: {}\n", device->model().name, describe_setting(device->model(), *setting_));
        return EXIT_OK;
    }

private:
    std::shared_ptr<DeviceOption> device_option_;
    std::function<SetRequest()> parse_;
    std::optional<hid::VidPid> device_;
    std::optional<SetRequest> setting_;
};

// The argument texts of all `set` subcommands; only the parsed one is read.
struct SetArguments {
    std::string dpi;
    std::string active;
    std::vector<std::string> stages;
    std::string polling;
    std::string brightness;
    std::string effect;
    std::vector<std::string> colours;
    std::string speed;
    CLI::Option* speed_option = nullptr;
    std::string idle;
    std::string threshold;
};

}  // namespace

void add_set_command(Parser& parser) {
    CLI::App* set_cmd = parser.app().add_subcommand("set", "Change one setting of a mouse");
    set_cmd->require_subcommand(1);
    auto device = std::make_shared<DeviceOption>();
    add_device_option(*set_cmd, *device);
    auto args = std::make_shared<SetArguments>();

    auto add = [&](std::string name, std::string description, std::function<SetRequest()> parse) {
        return parser.add(*set_cmd, std::move(name), std::move(description),
                          std::make_shared<SetCommand>(device, std::move(parse)));
    };

    add("dpi", "Resolution for both axes", [args] {
        return SetDpi{or_usage_error(parse_u16(args->dpi), "DPI")};
    })->add_option("N", args->dpi, "DPI")->required();

    CLI::App* stages = add("stages", "DPI stage table and the active stage", [args] {
        SetStages s;
        s.active = or_usage_error(parse_u8(args->active), "active stage");
        s.stages = or_usage_error(parse_stage_list(fmt::format("{}", fmt::join(args->stages, " "))), "DPI stages");
        return s;
    });
    stages->add_option("ACTIVE", args->active, "Active stage, counted from 1")->required();
    stages->add_option("STAGES", args->stages, "Stages as X or X:Y, e.g. 400 800 1600:1200")->required();

    add("polling", "Polling rate in Hz (125, 500 or 1000)", [args] {
        return SetPolling{or_usage_error(parse_u16(args->polling), "polling rate")};
    })->add_option("HZ", args->polling, "Polling rate")->required();

    add("brightness", "Brightness of the first lighting zone", [args] {
        return SetBrightness{or_usage_error(parse_u8(args->brightness), "brightness")};
    })->add_option("N", args->brightness, "0 to 255")->required();

    CLI::App* effect = add("effect", "Lighting effect of the first lighting zone", [args] {
        std::vector<std::string_view> colours(args->colours.begin(), args->colours.end());
        std::optional<std::string_view> speed;
        if (args->speed_option->count() > 0) speed = args->speed;
        return SetEffect{or_usage_error(parse_effect(args->effect, colours, speed), "effect")};
    });
    effect
        ->add_option("EFFECT", args->effect,
                     "off, static, spectrum, breath-random, breath-single, breath-dual or reactive")
        ->required();
    effect->add_option("COLOUR", args->colours,
                       "#rrggbb or rrggbb: one for static, breath-single and reactive, two for breath-dual");
    args->speed_option =
        effect->add_option("--speed", args->speed, "Speed of reactive, 1 to 4 (default 2)")->type_name("N");

    add("idle", "Idle time before the mouse sleeps", [args] {
        return SetIdle{or_usage_error(parse_u16(args->idle), "idle time")};
    })->add_option("SECONDS", args->idle, "Seconds")->required();

    add("threshold", "Low-battery warning threshold", [args] {
        return SetThreshold{or_usage_error(parse_u8(args->threshold), "threshold")};
    })->add_option("PERCENT", args->threshold, "0 to 100")->required();
}

}  // namespace orvik::cli
