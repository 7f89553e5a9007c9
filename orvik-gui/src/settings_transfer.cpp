/*
 * Carries out the settings actions on the open mouse and turns each library result into a
 * TransferOutcome whose text is made for the one-line status. Saving reads every setting before
 * writing the file atomically. Loading reads, parses and checks the file against the mouse's
 * model, plans the steps and refuses the whole file on any problem, then applies the steps and
 * counts how many were sent. Remembering, forgetting and the remembered time all go through the
 * per-user RememberedStore; the time comes from the stored file's modification time.
 */
#include "settings_transfer.hpp"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "orvik/settings/effect_note.hpp"
#include "orvik/settings/file.hpp"
#include "orvik/settings/input_file.hpp"
#include "orvik/settings/output_file.hpp"
#include "orvik/settings/remembered.hpp"
#include "orvik/settings/restore.hpp"
#include "orvik/settings/transfer.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::gui {

namespace hid = orvik::hid;

namespace {

// `sent` stays false; load_settings sets it afterwards for a partial load.
TransferOutcome failed(std::string text, bool lost = false) {
    return TransferOutcome{.done = false, .lost = lost, .text = std::move(text)};
}

// The first problem, and how many more there are: the status line holds one line.
std::string refused(const std::filesystem::path& path, const std::vector<std::string>& problems) {
    // Expects at least one problem. With three problems the text reads "p.json: first (and 2
    // more); nothing was sent".
    const std::string more = problems.size() > 1 ? fmt::format(" (and {} more)", problems.size() - 1) : "";
    return fmt::format("{}: {}{}; nothing was sent", path.string(), problems.front(), more);
}

// "; the effect of Logo is the one orvik last sent …" where effects came from the note, not the mouse.
std::string noted_part(const std::vector<std::string>& zones) {
    const std::string line = settings::noted_effects_line(zones);
    // An empty line stays empty, so no stray "; " is added.
    return line.empty() ? line : "; " + line;
}

}  // namespace

TransferOutcome save_settings(const hid::Device& device, const std::filesystem::path& path) {
    // Everything is read before anything is written: a failure leaves no file behind.
    auto saved = settings::read_settings(device);
    // The read error, with "; nothing was saved" added.
    if (!saved) return failed(fmt::format("{}; nothing was saved", saved.error()));
    if (auto written = settings::write_file_atomically(path, settings::to_json(saved->settings)); !written)
        return failed(written.error());
    // Only the first warning is named.
    const std::string left_out =
        saved->warnings.empty() ? "" : fmt::format(" (left out: {})", saved->warnings.front());
    return TransferOutcome{.done = true, .lost = false, .sent = false,
                           .text = fmt::format("Settings saved to {}{}{}", path.string(), left_out,
                                               noted_part(saved->noted))};
}

TransferOutcome load_settings(const hid::Device& device, const std::filesystem::path& path) {
    auto text = settings::read_settings_text(path);
    if (!text) return failed(text.error());
    auto file = settings::parse(*text);
    if (!file) return failed(refused(path, file.error()));

    const hid::DeviceModel& model = device.model();
    const hid::VidPid model_id = hid::id_of(model);
    // A file made for another model is refused before anything is planned. It is named by the
    // catalog's name when the catalog knows it, else by its vendor and product id text.
    if (file->vid_pid != model_id) {
        const hid::DeviceModel* from = hid::find_model(file->vid_pid.vendor_id, file->vid_pid.product_id);
        return failed(fmt::format("{} holds the settings of {}, not of {}; nothing was sent", path.string(),
                                  from ? from->name : hid::to_string(file->vid_pid), model.name));
    }
    const settings::Plan plan = settings::plan_load(*file, model, false);
    if (!plan.problems.empty()) return failed(refused(path, plan.problems));

    // The library holds the node for the whole load: no other program's exchange comes in between.
    const settings::LoadOutcome outcome = settings::apply(plan, device, [](const settings::Step&) {});
    if (outcome.failure) {
        // Only a Disconnected failure counts as a lost mouse; any other error keeps the handle.
        const bool lost = outcome.failure->kind() == hid::ErrorKind::Disconnected;
        // `applied` counts the steps that went through, so steps[applied] is the one that failed.
        // With applied 3 of 10, the fourth step is named, with "(3 of 10 settings sent)".
        TransferOutcome partial = failed(fmt::format("cannot set {}: {} ({} of {} settings sent)",
                                                     plan.steps[outcome.applied].what, outcome.failure->message(),
                                                     outcome.applied, plan.steps.size()),
                                         lost);
        // Any step sent means the mouse changed, and the caller reads it back.
        partial.sent = outcome.applied > 0;
        return partial;
    }
    // A plan without steps sends nothing, and `sent` stays false. The plural follows the count: "1
    // setting", "2 settings".
    return TransferOutcome{.done = true, .lost = false, .sent = !plan.steps.empty(),
                           .text = fmt::format("Loaded {}: {} setting{} sent", path.string(), plan.steps.size(),
                                               plan.steps.size() == 1 ? "" : "s")};
}

TransferOutcome remember_settings(const hid::Device& device) {
    auto store = settings::RememberedStore::for_user();
    // Without a store for the user nothing is read from the mouse.
    if (!store) return failed(fmt::format("cannot remember the settings: {}", store.error()));
    auto remembered = settings::remember(device, *store);
    if (!remembered) return failed(fmt::format("{}; nothing was remembered", remembered.error()));
    return TransferOutcome{.done = true, .lost = false, .sent = false,
                           .text = fmt::format("Settings of {} remembered{}", device.model().name,
                                               noted_part(remembered->noted))};
}

TransferOutcome forget_settings(const hid::DeviceModel& model) {
    auto store = settings::RememberedStore::for_user();
    if (!store) return failed(fmt::format("cannot forget the settings: {}", store.error()));
    // A success carries whether anything was there to remove, and the two cases give different
    // texts.
    auto removed = store->forget(hid::id_of(model));
    if (!removed) return failed(removed.error());
    return TransferOutcome{.done = true, .lost = false, .sent = false,
                           .text = *removed ? fmt::format("Remembered settings of {} forgotten", model.name)
                                            : fmt::format("Nothing was remembered for {}", model.name)};
}

std::expected<std::optional<std::chrono::system_clock::time_point>, std::string>
remembered_since(const hid::DeviceModel& model) {
    auto store = settings::RememberedStore::for_user();
    if (!store) return std::unexpected(store.error());
    const std::filesystem::path file = store->file_of(hid::id_of(model));
    std::error_code ec;
    // The error_code overload does not throw. A missing or unreadable file gives no time rather
    // than an error; only a failed store is an error.
    const auto written = std::filesystem::last_write_time(file, ec);
    if (ec) return std::nullopt;
    // Turned into a system_clock time so that it can be shown in local time.
    return std::chrono::file_clock::to_sys(written);
}

}  // namespace orvik::gui
