/*
 * Carries out saving and loading of mouse settings. Saving opens the mouse, reads its settings,
 * prints the reader's warnings, and writes the JSON either to standard output or to a file.
 * Loading reads and parses the text, chooses the target model, and refuses a file from another
 * model unless any_model is set. It then builds a plan, which it either prints for a dry run or
 * applies step by step, reporting which steps went through if one fails. Each failure prints
 * "error: ..." and gives 1.
 */
#include "settings/commands.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/device.hpp"
#include "output_file.hpp"
#include "settings/file.hpp"
#include "settings/transfer.hpp"

namespace orvik::cli::settings {

namespace {

constexpr std::string_view STANDARD_STREAM = "-";

// Gives 1 in every case, so a caller can return its result directly.
int failure(std::ostream& err, std::string_view message) {
    err << fmt::format("error: {}\n", message);
    return 1;
}

// The same search as Session::open_mouse: the first supported mouse without a pair, else the
// requested pair.
hid::Result<hid::Device> open_mouse(hid::HidContext& context, std::optional<hid::VidPid> requested) {
    if (!requested) return hid::find_supported_device(context, context.devices());
    return hid::open_requested_device(context, context.devices(), *requested);
}

// Used in messages, so that "-" reads as "standard input".
std::string file_name(const std::string& file) { return file == STANDARD_STREAM ? "standard input" : file; }

// "-" reads the given stream to its end; any other name is opened as a file in binary mode. On
// failure the reason has been printed and the result is empty.
std::optional<std::string> read_all(const std::string& file, std::istream& in, std::ostream& err) {
    std::ostringstream text;
    if (file == STANDARD_STREAM) {
        text << in.rdbuf();
        // Only bad() on the input counts, so an empty input is returned as empty text rather than
        // as an error.
        if (in.bad()) {
            failure(err, "cannot read standard input");
            return std::nullopt;
        }
        return text.str();
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        failure(err, fmt::format("cannot read {}: {}", file, std::strerror(errno)));
        return std::nullopt;
    }
    text << stream.rdbuf();
    if (stream.bad()) {
        failure(err, fmt::format("cannot read {}", file));
        return std::nullopt;
    }
    return text.str();
}

// The names of steps from up to but not including to, joined by ", ", or "none" for an empty
// range; e.g. with three steps and from 1, to 3 it lists the second and third.
std::string names(const std::vector<Step>& steps, std::size_t from, std::size_t to) {
    if (from >= to) return "none";
    std::vector<std::string_view> list;
    for (std::size_t i = from; i < to; ++i) list.push_back(steps[i].what);
    return fmt::format("{}", fmt::join(list, ", "));
}

// The model the file is checked against: the mouse's, or for a dry run with -d the named one
// (nothing needs to be plugged in to see what would be sent).
struct Target {
    const hid::DeviceModel* model = nullptr;
    // Empty for a dry run with a pair given; such a run returns before apply, which is the only
    // user of the device.
    std::optional<hid::Device> device;
};

}  // namespace

int run_save(hid::HidContext& context, const SaveRequest& request, std::ostream& out, std::ostream& err) {
    auto device = open_mouse(context, request.device);
    if (!device) return failure(err, device.error().message());
    auto saved = read_settings(*device);
    // A failed read saves nothing; warnings are printed only once the read has succeeded.
    if (!saved) return failure(err, fmt::format("{}; nothing was saved", saved.error()));
    for (const std::string& warning : saved->warnings) err << fmt::format("warning: {}\n", warning);

    const std::string document = to_json(saved->settings);
    if (request.file == STANDARD_STREAM) {
        out << document << std::flush;
        // The stream's state after the flush is the only sign that the output did not arrive.
        return out ? 0 : failure(err, "cannot write the output");
    }
    // A failed write ends the run before the success line is printed.
    if (auto written = write_file_atomically(request.file, document); !written) return failure(err, written.error());
    out << fmt::format("{}: settings saved to {}\n", device->model().name, request.file);
    return 0;
}

int run_load(hid::HidContext& context, const LoadRequest& request, std::istream& in, std::ostream& out,
             std::ostream& err) {
    auto text = read_all(request.file, in, err);
    // read_all has already printed why.
    if (!text) return 1;
    const std::string shown = file_name(request.file);
    auto settings = parse(*text);
    if (!settings) {
        // Every parse problem is printed before the one closing failure.
        for (const std::string& problem : settings.error()) err << fmt::format("error: {}: {}\n", shown, problem);
        return failure(err, "nothing was sent");
    }

    Target target;
    // Only a dry run with a pair skips opening a mouse: the pair is looked up in the catalog, and
    // a pair that is not there ends the run as an unsupported device. Without a pair, even a dry
    // run opens a mouse.
    if (request.dry_run && request.device) {
        target.model = hid::find_model(request.device->vendor_id, request.device->product_id);
        if (target.model == nullptr)
            return failure(err, hid::DeviceError::unsupported_device(request.device->vendor_id,
                                                                     request.device->product_id)
                                    .message());
    } else {
        auto device = open_mouse(context, request.device);
        if (!device) return failure(err, device.error().message());
        // The opened mouse is kept so that apply sends to the same device the model was taken
        // from.
        target.device.emplace(std::move(*device));
        target.model = &target.device->model();
    }
    const hid::DeviceModel& model = *target.model;

    const hid::VidPid model_id{model.vendor_id, model.product_id};
    // A file saved from another model stops here, unless any_model is set; plan_load is then told
    // so.
    if (settings->vid_pid != model_id && !request.any_model) {
        const hid::DeviceModel* saved_from = hid::find_model(settings->vid_pid.vendor_id, settings->vid_pid.product_id);
        // The saved model's name and pair when it is in the catalog, else the pair alone.
        const std::string from = saved_from ? fmt::format("{} ({})", saved_from->name, hid::to_string(settings->vid_pid))
                                            : hid::to_string(settings->vid_pid);
        return failure(err, fmt::format("{} holds the settings of {}, not of {} ({}); nothing was sent. Use "
                                        "--any-model to load them anyway",
                                        shown, from, model.name, hid::to_string(model_id)));
    }

    const Plan plan = plan_load(*settings, model, request.any_model);
    // Any planning problem stops the load before anything is sent.
    if (!plan.problems.empty()) {
        for (const std::string& problem : plan.problems) err << fmt::format("error: {}: {}\n", shown, problem);
        return failure(err, "nothing was sent");
    }
    // Skipped entries are listed in dry and real runs alike.
    for (const std::string& skipped : plan.skipped) out << fmt::format("skipped {}\n", skipped);
    if (request.dry_run) {
        // A dry run prints each step as "would set ... to ..." and never reaches apply.
        for (const Step& step : plan.steps) out << fmt::format("would set {} to {}\n", step.what, step.value);
        if (plan.steps.empty()) out << "nothing to send\n";
        out << std::flush;
        return out ? 0 : failure(err, "cannot write the output");
    }

    const LoadOutcome outcome = apply(plan, *target.device, [&](const Step& step) {
        // Each reported step is flushed at once, so its line is out even if a later step fails.
        out << fmt::format("{} set to {}\n", step.what, step.value) << std::flush;
    });
    if (outcome.failure) {
        // outcome.applied counts the steps that went through and is used as the index of the
        // failing one: with applied 2, step 2 failed, and steps 0 and 1 are listed as applied.
        err << fmt::format("error: cannot set {}: {}\n", plan.steps[outcome.applied].what, outcome.failure->message());
        err << fmt::format("applied: {}\nnot applied: {}\n", names(plan.steps, 0, outcome.applied),
                           names(plan.steps, outcome.applied, plan.steps.size()));
        return 1;
    }
    // An empty plan also ends here; it sends nothing and says so.
    if (plan.steps.empty()) out << "nothing to send\n";
    out << std::flush;
    return out ? 0 : failure(err, "cannot write the output");
}

}  // namespace orvik::cli::settings
