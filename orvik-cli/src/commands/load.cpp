// `orvik load FILE`: the settings of a settings file into the mouse; "-" is standard input.

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands.hpp"
#include "orvik/hid/catalog.hpp"
#include "command_line.hpp"
#include "orvik/settings/file.hpp"
#include "orvik/settings/input_file.hpp"
#include "orvik/settings/transfer.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::cli {

namespace {

constexpr std::string_view STANDARD_INPUT = "-";

std::expected<std::string, std::string> read_all(const std::string& file, std::istream* in) {
    // Only "-" means standard input; any other name is read as a path.
    if (file != STANDARD_INPUT) return settings::read_settings_text(file);
    // With no input stream in the environment, "-" reads as empty text, which read_document then
    // handles like any file.
    if (in == nullptr) return std::string();
    return settings::read_settings_text(*in, "standard input");
}

class LoadCommand : public Command {
public:
    DeviceOption device_option;
    std::string file;
    bool dry_run = false;
    bool any_model = false;

    void check(const GlobalOptions& globals) override { device_ = requested_device(device_option, globals); }
    bool takes_device() const override { return true; }

    int run(Session& session) override {
        auto text = read_all(file, session.env().in);
        if (!text) return session.failure(text.error());
        const std::string shown = file == STANDARD_INPUT ? "standard input" : file;
        // Every problem of the file is told at once: those of reading it here, those of checking
        // its values against the model below.
        settings::Document document = settings::read_document(*text);
        // Refused here only when the text yields no settings; otherwise its problems are kept and
        // reported with those of the model check below.
        if (!document.settings) return refuse(session, shown, document.problems);
        std::vector<std::string> problems = std::move(document.problems);
        const settings::Settings& file_settings = *document.settings;

        // The model the file is checked against: the mouse's, or for a dry run with -d the named
        // one, so that a file can be checked with no mouse plugged in.
        std::optional<OpenedMouse> opened;
        const hid::DeviceModel* model = nullptr;
        // Only a dry run with -d skips the mouse; in that branch `opened` stays empty and is not
        // used, since applying runs only when dry_run is false.
        if (dry_run && device_) {
            model = hid::find_model(device_->vendor_id, device_->product_id);
            if (model == nullptr)
                return session.device_failure(
                    hid::DeviceError::unsupported_device(device_->vendor_id, device_->product_id));
        } else {
            opened = session.open_device(device_);
            if (!opened) return EXIT_DEVICE_OR_SYSTEM;
            model = &opened->device.model();
        }

        const hid::VidPid model_id = hid::id_of(*model);
        // The model check applies only when the file records a VID:PID; --any-model skips it, and
        // the reading problems are still reported before the refusal.
        if (document.has_vid_pid && file_settings.vid_pid != model_id && !any_model) {
            const hid::VidPid saved_id = file_settings.vid_pid;
            const hid::DeviceModel* from = hid::find_model(saved_id.vendor_id, saved_id.product_id);
            // A file from a catalog model is named "name (VID:PID)", an unknown one only by its
            // VID:PID.
            const std::string saved_from =
                from ? fmt::format("{} ({})", from->name, hid::to_string(saved_id)) : hid::to_string(saved_id);
            report(session, shown, problems);
            return session.failure(fmt::format(
                "{} holds the settings of {}, not of {} ({}); nothing was sent. Use --any-model to load them anyway",
                shown, saved_from, model->name, hid::to_string(model_id)));
        }

        const settings::Plan plan = settings::plan_load(file_settings, *model, any_model);
        problems.insert(problems.end(), plan.problems.begin(), plan.problems.end());
        // Any problem, from reading or from planning, stops the load before anything is sent.
        if (!problems.empty()) return refuse(session, shown, problems);
        // Each line names the mouse, as those of `orvik set` do.
        std::ostream& out = session.out();
        // Skipped settings are listed in a dry run and a real load alike.
        for (const std::string& skipped : plan.skipped) out << fmt::format("{}: skipped {}\n", model->name, skipped);
        if (plan.steps.empty()) out << fmt::format("{}: nothing to send\n", model->name);
        if (dry_run) {
            // "DPI set to 1600" becomes "would set DPI to 1600".
            for (const settings::Step& step : plan.steps) {
                // 8 is the length of " set to ": "DPI set to 1600" gives verb 3, so "DPI" and the
                // text from index 11, "1600".
                const std::size_t verb = step.done.find(" set to ");
                out << fmt::format("{}: would set {} to {}\n", model->name, step.done.substr(0, verb),
                                   step.done.substr(verb + 8));
            }
        } else {
            // Each step's line is flushed as soon as it is done, so the output shows how far the
            // load got before any failure.
            const settings::LoadOutcome outcome = settings::apply(plan, opened->device, [&](const settings::Step& step) {
                out << fmt::format("{}: {}\n", model->name, step.done) << std::flush;
            });
            // Note failures are warnings only: they do not change the exit code.
            for (const std::string& failure : outcome.note_failures)
                session.err() << fmt::format("warning: {}\n", failure);
            if (outcome.failure) {
                // stopped_load_text tells where in the plan the load stopped, after the steps
                // already printed.
                session.err() << fmt::format("error: {}\n", settings::stopped_load_text(plan, outcome, "\n"));
                return EXIT_DEVICE_OR_SYSTEM;
            }
        }
        // A failed write of any earlier line leaves the stream failed, which the final flush and
        // this test turn into EXIT_DEVICE_OR_SYSTEM.
        out << std::flush;
        // A failed write is said once, where every run checks its output.
        return out ? EXIT_OK : EXIT_DEVICE_OR_SYSTEM;
    }

private:
    static void report(Session& session, std::string_view shown, const std::vector<std::string>& problems) {
        // Each problem is prefixed with the file's shown name, "-" appearing as "standard input".
        for (const std::string& problem : problems) session.err() << fmt::format("error: {}: {}\n", shown, problem);
    }
    static int refuse(Session& session, std::string_view shown, const std::vector<std::string>& problems) {
        report(session, shown, problems);
        // Every refusal ends with the same failure, after the problems it follows.
        return session.failure("nothing was sent");
    }

    std::optional<hid::VidPid> device_;
};

}  // namespace

void add_load_command(Parser& parser) {
    auto command = std::make_shared<LoadCommand>();
    CLI::App* app = parser.add(parser.app(), "load", "Send the settings of a file to a mouse", command);
    add_device_option(*app, command->device_option);
    app->add_option("FILE", command->file, "The settings file; - for standard input")->required();
    app->add_flag("--dry-run", command->dry_run, "Check the file and print what would be sent; send nothing");
    app->add_flag("--any-model", command->any_model,
                  "Accept a file saved from another model; settings this mouse lacks are skipped");
}

}  // namespace orvik::cli
