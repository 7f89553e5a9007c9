// `orvik set SETTING ...`: change one setting of a mouse.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands.hpp"
#include "format.hpp"
#include "command_line.hpp"
#include "orvik/settings/values.hpp"
#include "orvik/settings/limits.hpp"
#include "orvik/settings/request.hpp"
#include "orvik/settings/effect_note.hpp"

namespace orvik::cli {

// The requests, their checks and the parsing of their values are the settings library's.
using namespace orvik::settings;

namespace {

// `--zone NAME|all` of the lighting settings; without it the first zone.
struct ZoneOption {
    // The raw --zone text, read only when option shows that --zone was given.
    std::string text;
    // Set by add_set_command for brightness and effect; stays null for a default-built ZoneOption.
    CLI::Option* option = nullptr;
};

// The settings to send, in order: one, or one per zone of the model for `--zone all`.
std::vector<SetRequest> per_zone(const hid::DeviceModel& model, const SetRequest& setting, const ZoneOption& zone) {
    // Without a --zone option, or when it was not given, the request goes out exactly as parsed,
    // zone left as the parser set it.
    if (zone.option == nullptr || zone.option->count() == 0) return {setting};
    // Copies the request and sets the zone only on SetBrightness or SetEffect; other request kinds
    // pass through unchanged.
    auto with_zone = [&](const hid::LedZone& z) {
        SetRequest one = setting;
        if (auto* b = std::get_if<SetBrightness>(&one)) b->zone = z;
        if (auto* e = std::get_if<SetEffect>(&one)) e->zone = z;
        return one;
    };
    std::vector<SetRequest> requests;
    // "all" is matched case-insensitively and only on a model with lighting; for example "ALL" on
    // a model with three zones yields three requests in zone order.
    if (model.lighting && lower_ascii(zone.text) == ALL_ZONES) {
        for (const hid::LedZone& z : model.lighting->zones) requests.push_back(with_zone(z));
        return requests;
    }
    auto found = find_zone(model, zone.text);
    // An unknown zone name ends in usage_error with find_zone's message.
    if (!found) usage_error(found.error());
    return {with_zone(*found)};
}

// One `orvik set` subcommand: its arguments are read into a setting once parsing is done.
class SetCommand : public Command {
public:
    // One SetCommand per set subcommand; every one of them shares the same DeviceOption.
    SetCommand(std::shared_ptr<DeviceOption> device_option, std::function<SetRequest()> parse,
               std::shared_ptr<ZoneOption> zone = nullptr)
        : device_option_(std::move(device_option)), parse_(std::move(parse)), zone_(std::move(zone)) {}

    // parse_ runs here, after command-line parsing has filled the argument texts, so bad values
    // are reported before any device is opened.
    void check(const GlobalOptions& globals) override {
        device_ = requested_device(*device_option_, globals);
        setting_ = parse_();
    }
    bool takes_device() const override { return true; }

    int run(Session& session) override {
        auto opened = session.open_device(device_);
        if (!opened) return EXIT_DEVICE_OR_SYSTEM;
        const hid::Device* device = &opened->device;
        const hid::DeviceModel& model = device->model();

        // Everything is checked against the model before the first request goes out.
        if (auto fits = check_setting(model, *setting_); !fits) usage_error(fits.error());
        // With no zone_, a default ZoneOption has a null option, so per_zone returns just the
        // single request.
        const std::vector<SetRequest> requests = per_zone(model, *setting_, zone_ ? *zone_ : ZoneOption{});
        for (const SetRequest& request : requests) {
            // Stops at the first failed request; requests already sent stay applied, so with
            // --zone all a failure on the second zone leaves the first one changed.
            if (auto applied = apply_setting(*device, request); !applied)
                return session.failure(fmt::format("{}: {}", action_label(request), applied.error().message()));
            // The note is taken only after the request succeeded: an error gives a "not noted"
            // warning, a message gives a plain warning, and an empty result prints nothing.
            session.out() << fmt::format("{}: {}\n", model.name, describe_setting(model, request));
            // The mouse cannot be asked for its effect: `save` and `remember` take it from this note.
            if (auto noted = note_sent(model, request); !noted)
                session.err() << fmt::format("warning: the effect is not noted: {}\n", noted.error());
            else if (*noted)
                session.err() << fmt::format("warning: {}\n", **noted);
        }
        return EXIT_OK;
    }

private:
    // The same object is shared with every set subcommand and filled by the `set` command's
    // --device option.
    std::shared_ptr<DeviceOption> device_option_;
    std::function<SetRequest()> parse_;
    std::shared_ptr<ZoneOption> zone_;
    std::optional<hid::VidPid> device_;
    // Filled by check; run dereferences it, so check must run first.
    std::optional<SetRequest> setting_;
};

// "1600" for both axes or "1600:800".
SetDpi parse_dpi(const std::string& text) {
    // "1600" gives SetDpi{1600, nullopt} and "1600:800" gives {1600, 800}; only the first colon
    // splits, so "1:2:3" passes "2:3" to parse_u16 for Y.
    const auto colon = text.find(':');
    if (colon == std::string::npos) return SetDpi{or_usage_error(parse_u16(text), "DPI"), std::nullopt};
    return SetDpi{or_usage_error(parse_u16(text.substr(0, colon)), "DPI"),
                  or_usage_error(parse_u16(text.substr(colon + 1)), "DPI")};
}

// Upper bound for the threshold percentage checked below.
constexpr std::uint8_t MAX_THRESHOLD_PERCENT = 100;

// The argument texts of all `set` subcommands; only the parsed one is read.
struct SetArguments {
    // A single SetArguments, shared by every parse lambda, holds the texts; command-line parsing
    // fills only the chosen subcommand's fields.
    std::string dpi;
    std::string active;
    std::vector<std::string> stages;
    std::string polling;
    std::string brightness;
    std::string effect;
    std::vector<std::string> colours;
    std::string speed;
    // Records whether --speed appeared, so that an absent speed is not read as empty text.
    CLI::Option* speed_option = nullptr;
    std::string idle;
    std::string threshold;
};

}  // namespace

void add_set_command(Parser& parser) {
    CLI::App* set_cmd = parser.app().add_subcommand("set", "Change one setting of a mouse");
    // Exactly one setting per run: `orvik set` without a subcommand is a usage error.
    set_cmd->require_subcommand(1);
    auto device = std::make_shared<DeviceOption>();
    add_device_option(*set_cmd, *device);
    auto args = std::make_shared<SetArguments>();

    // Captures parser and set_cmd by reference, which holds because it is only called inside this
    // function.
    auto add = [&](std::string name, std::string description, std::function<SetRequest()> parse,
                   std::shared_ptr<ZoneOption> zone = nullptr) {
        CLI::App* sub = parser.add(*set_cmd, std::move(name), std::move(description),
                                   std::make_shared<SetCommand>(device, std::move(parse), zone));
        // --zone is registered only for subcommands given a ZoneOption, each with its own.
        if (zone)
            zone->option = sub->add_option("--zone", zone->text,
                                           "Lighting zone by name, or all for every zone (default: the first zone)")
                               ->type_name("NAME|all");
        return sub;
    };

    // Each lambda keeps args alive by capturing the shared_ptr, so the texts outlive this function
    // until check reads them.
    add("dpi", "Resolution for both axes, or X:Y", [args] { return parse_dpi(args->dpi); })
        ->add_option("N", args->dpi, "DPI, or X:Y for different resolutions")
        ->required();

    CLI::App* stages = add("stages", "DPI stage table and the active stage", [args] {
        SetStages s;
        s.active = or_usage_error(parse_u8(args->active), "active stage");
        // The stage words are joined back with spaces and parsed as one list, for example "400 800
        // 1600:1200".
        s.stages = or_usage_error(parse_stage_list(fmt::format("{}", fmt::join(args->stages, " "))), "DPI stages");
        return s;
    });
    stages->add_option("ACTIVE", args->active, "Active stage, counted from 1")->required();
    stages->add_option("STAGES", args->stages, "Stages as X or X:Y, e.g. 400 800 1600:1200")->required();

    add("polling", "Polling rate in Hz (125, 500 or 1000)", [args] {
        return SetPolling{or_usage_error(parse_u16(args->polling), "polling rate")};
    })->add_option("HZ", args->polling, "Polling rate")->required();

    add("brightness", "Brightness of the first lighting zone, or of --zone", [args] {
        return SetBrightness{or_usage_error(parse_u8(args->brightness), "brightness"), std::nullopt};
    }, std::make_shared<ZoneOption>())->add_option("N", args->brightness, "0 to 255")->required();

    CLI::App* effect = add("effect", "Lighting effect of the first lighting zone, or of --zone", [args] {
        std::vector<std::string_view> colours(args->colours.begin(), args->colours.end());
        std::optional<std::string_view> speed;
        // A speed is passed only when --speed was given; otherwise parse_effect decides the
        // default.
        if (args->speed_option->count() > 0) speed = args->speed;
        return SetEffect{or_usage_error(parse_effect(args->effect, colours, speed), "effect"), std::nullopt};
    }, std::make_shared<ZoneOption>());
    effect
        ->add_option("EFFECT", args->effect,
                     "off, static, spectrum, breath-random, breath-single, breath-dual or reactive")
        ->required();
    effect->add_option("COLOUR", args->colours,
                       "#rrggbb or rrggbb: one for static, breath-single and reactive, two for breath-dual");
    // Assigned after the effect lambda was created; the lambda reads it only later in check, when
    // it is already set.
    args->speed_option =
        effect->add_option("--speed", args->speed, "Speed of reactive, 1 to 4 (default 2)")->type_name("N");

    add("idle", "Idle time before the mouse sleeps", [args] {
        return SetIdle{or_usage_error(parse_u16(args->idle), "idle time")};
    })->add_option("SECONDS", args->idle, "Seconds")->required();

    add("threshold", "Low-battery warning threshold", [args] {
        const std::uint8_t percent = or_usage_error(parse_u8(args->threshold), "threshold");
        // A percentage on every model; what the mouse then keeps of it is said after sending.
        if (percent > MAX_THRESHOLD_PERCENT)
            usage_error(fmt::format("low-battery threshold {} is out of range: 0 to {}", percent, MAX_THRESHOLD_PERCENT));
        return SetThreshold{percent};
    })->add_option("PERCENT", args->threshold, "0 to 100")->required();
}

}  // namespace orvik::cli
