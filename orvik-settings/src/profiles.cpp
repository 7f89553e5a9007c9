/*
 * Keeps named settings profiles for each mouse model as JSON files under the config home's
 * orvik/profiles folder, with one folder per model. It also keeps applications.json, which links
 * application names to profiles, and it sends profiles to devices. ProfileStore checks every name
 * before it becomes a path and writes each file with write_file_atomically. Each read-modify-write
 * of the links list runs under a FolderLock on the profiles folder, so remove and rename carry the
 * links along. A ".profile" marker beside the RememberedStore file records the profile last used.
 * use_profile loads a profile, sends it under an exchange lock, then remembers and marks it.
 */
#include "orvik/settings/profiles.hpp"
#include "orvik/settings/held_profile.hpp"
#include "orvik/hid/exchange_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "folders.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/settings/input_file.hpp"
#include "orvik/settings/json_shape.hpp"
#include "orvik/settings/output_file.hpp"
#include "orvik/settings/values.hpp"
#include "orvik/hid/model_id.hpp"
#include "orvik/hid/utf8.hpp"

namespace orvik::settings {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view SUFFIX = ".json";
// write_links always writes this version. read_app_links refuses any other version, but accepts a
// file that has no version at all.
constexpr int LINKS_FORMAT_VERSION = 1;

// What is wrong with a name of something the user types: `what` is "profile name" or "application name".
std::expected<void, std::string> check_name(std::string_view what, std::string_view name, std::size_t max) {
    // Shared rules for profile and application names: not empty, at most max bytes, valid UTF-8,
    // no C0, DEL or C1 control characters, and no space at either end.
    const std::string shown = quote_arg(name);
    if (name.empty())
        return std::unexpected(fmt::format("{} {} cannot be empty", std::string_view("aeiou").contains(what.front()) ? "an" : "a", what));
    // The limit counts bytes, so a name of 10 two-byte characters counts as 20.
    if (name.size() > max) return std::unexpected(fmt::format("{} {} is longer than {} bytes", what, shown, max));
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = hid::utf8_sequence_length(name.substr(at));
        // A length of 0 from utf8_sequence_length marks bytes that start no valid sequence.
        if (length == 0) return std::unexpected(fmt::format("{} {} is not UTF-8 text", what, shown));
        // C0 and DEL are single bytes; C1 (U+0080 to U+009F) is \xc2 followed by \x80 to \x9f.
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(name[at + i]); };
        // For example, "\xc2\x85" (U+0085) is refused, while "\xc2\xa0" (the no-break space)
        // passes.
        const bool control =
            length == 1 ? byte(0) < 0x20 || byte(0) == 0x7f : length == 2 && byte(0) == 0xc2 && byte(1) < 0xa0;
        if (control) return std::unexpected(fmt::format("{} {} has a control character", what, shown));
        at += length;
    }
    // Only the ASCII space is checked here. The name is known to be non-empty by this point, so
    // front() and back() are valid.
    if (name.front() == ' ' || name.back() == ' ')
        return std::unexpected(fmt::format("{} {} starts or ends with a space", what, shown));
    return {};
}

// A file that is absent reads as empty text. symlink_status makes a link count as present even
// when its target is missing, so read_settings_text reports on that link instead of the link being
// skipped.
std::expected<std::string, std::string> read_existing(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return std::string();
    return read_settings_text(file);
}

}  // namespace

// A profile name becomes a file name, so "/" is refused. A leading "." is refused too, which also
// keeps out ".", ".." and the hidden temporary files that write_file_atomically creates beside its
// target.
std::expected<void, std::string> check_profile_name(std::string_view name) {
    if (auto fine = check_name("profile name", name, MAX_PROFILE_NAME); !fine) return fine;
    if (name.find('/') != std::string_view::npos)
        return std::unexpected(fmt::format("profile name {} has a \"/\"", quote_arg(name)));
    if (name.front() == '.') return std::unexpected(fmt::format("profile name {} starts with \".\"", quote_arg(name)));
    return {};
}

std::expected<void, std::string> check_application_name(std::string_view name) {
    return check_name("application name", name, MAX_APPLICATION_NAME);
}

ProfileStore::ProfileStore(const fs::path& config_home)
    : config_home_(config_home), directory_(config_home / "orvik" / "profiles") {}

std::expected<ProfileStore, std::string> ProfileStore::for_user() {
    auto config_home = user_config_home();
    if (!config_home) return std::unexpected(config_home.error());
    return ProfileStore(*config_home);
}

// Each model has its own subfolder, named by hid::model_file_name.
fs::path ProfileStore::folder_of(hid::VidPid model) const { return directory_ / hid::model_file_name(model); }

fs::path ProfileStore::file_of(hid::VidPid model, std::string_view name) const {
    return folder_of(model) / (std::string(name) + std::string(SUFFIX));
}

fs::path ProfileStore::applications_file() const { return directory_ / "applications.json"; }

// A model that has no folder yet has no profiles and is not an error. Entries are skipped when
// they do not end in ".json", are not regular files, or whose stem fails check_profile_name. The
// names come back sorted by byte value.
std::expected<std::vector<std::string>, std::string> ProfileStore::list(hid::VidPid model) const {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder_of(model), ec);
    if (ec == std::errc::no_such_file_or_directory) return names;
    if (ec) return std::unexpected(fmt::format("cannot read the folder {}: {}", folder_of(model).string(), ec.message()));
    for (const fs::directory_entry& entry : it) {
        const std::string file = entry.path().filename().string();
        if (!file.ends_with(SUFFIX) || !entry.is_regular_file(ec)) continue;
        std::string name = file.substr(0, file.size() - SUFFIX.size());
        if (check_profile_name(name)) names.push_back(std::move(name));
    }
    std::ranges::sort(names);
    return names;
}

// Only model folders that hold at least one valid profile are listed; folders whose listing fails
// are skipped. The models come back sorted by folder name, not by VidPid.
std::expected<std::vector<hid::VidPid>, std::string> ProfileStore::models() const {
    std::vector<std::pair<std::string, hid::VidPid>> found;
    std::error_code ec;
    fs::directory_iterator it(directory_, ec);
    if (ec == std::errc::no_such_file_or_directory) return std::vector<hid::VidPid>{};
    if (ec) return std::unexpected(fmt::format("cannot read the folder {}: {}", directory_.string(), ec.message()));
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        auto model = hid::parse_model_file_name(name);
        if (!model || !entry.is_directory(ec)) continue;
        auto names = list(*model);
        if (names && !names->empty()) found.emplace_back(name, *model);
    }
    std::ranges::sort(found, {}, [](const auto& f) { return f.first; });
    std::vector<hid::VidPid> models;
    for (const auto& [name, model] : found) models.push_back(model);
    return models;
}

std::expected<fs::path, std::string> ProfileStore::save(std::string_view name, const Settings& settings) const {
    // The name is checked before any folder is made or any path is built from it.
    if (auto fine = check_profile_name(name); !fine) return std::unexpected(fine.error());
    // As the XDG base directory rules ask: a configuration folder made here is the user's alone.
    if (auto made = detail::make_folders_below(config_home_, folder_of(settings.vid_pid)); !made)
        return std::unexpected(made.error());
    const fs::path file = file_of(settings.vid_pid, name);
    // The file is replaced as a whole, so a reader sees either the old profile or the new one.
    if (auto written = write_file_atomically(file, to_json(settings)); !written) return std::unexpected(written.error());
    return file;
}

// The name is checked first, so a name such as "../x" never reaches the file system. An error from
// fs::exists counts as "no profile".
std::expected<void, std::string> ProfileStore::check_exists(hid::VidPid model, std::string_view name) const {
    if (auto fine = check_profile_name(name); !fine) return fine;
    std::error_code ec;
    if (!fs::exists(file_of(model, name), ec))
        return std::unexpected(fmt::format("no profile {} for {}", quote_arg(name), hid::model_label(model)));
    return {};
}

std::expected<Settings, std::string> ProfileStore::load(hid::VidPid model, std::string_view name) const {
    if (auto there = check_exists(model, name); !there) return std::unexpected(there.error());
    const fs::path file = file_of(model, name);
    auto text = read_settings_text(file);
    if (!text) return std::unexpected(text.error());
    auto settings = parse(*text);
    if (!settings) return std::unexpected(fmt::format("{} is broken: {}", file.string(), fmt::join(settings.error(), "; ")));
    // A file copied into the wrong model's folder is refused rather than sent to a different
    // mouse.
    if (settings->vid_pid != model)
        return std::unexpected(fmt::format("{} holds the settings of {}, not of {}", file.string(),
                                           hid::model_label(settings->vid_pid), hid::model_label(model)));
    return std::move(*settings);
}

std::expected<void, std::string> ProfileStore::remove(hid::VidPid model, std::string_view name) const {
    if (auto there = check_exists(model, name); !there) return there;
    // The links are read under the lock and before the unlink, so a broken applications.json stops
    // the removal while the profile still exists.
    const detail::FolderLock lock(directory_);
    auto links = read_app_links();
    if (!links) return std::unexpected(links.error());
    const fs::path file = file_of(model, name);
    if (::unlink(file.c_str()) != 0)
        return std::unexpected(fmt::format("cannot remove {}: {}", file.string(), std::strerror(errno)));
    // applications.json is rewritten only when at least one link named this profile.
    const auto gone = std::erase_if(*links, [&](const AppLink& l) { return l.model == model && l.profile == name; });
    if (gone != 0) return write_links(*links);
    return {};
}

std::expected<void, std::string> ProfileStore::rename(hid::VidPid model, std::string_view from, std::string_view to) const {
    if (auto there = check_exists(model, from); !there) return there;
    if (auto fine = check_profile_name(to); !fine) return fine;
    // The lock covers the rename and the link and marker updates together, so another holder of
    // the same lock never sees links to a name that no longer exists.
    const detail::FolderLock lock(directory_);
    auto links = read_app_links();
    if (!links) return std::unexpected(links.error());
    const fs::path old_file = file_of(model, from);
    const fs::path new_file = file_of(model, to);
    // Never over another profile: renameat2 refuses when the new name exists; where the file
    // system cannot do that, a hard link does the same.
    int error = 0;
    // RENAME_NOREPLACE fails with EEXIST when the new name is taken. EINVAL means the file system
    // does not support it, and then link() gives the same EEXIST refusal. A failure of the unlink
    // that follows is not reported.
    if (::renameat2(AT_FDCWD, old_file.c_str(), AT_FDCWD, new_file.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
        if (error == EINVAL) {
            error = ::link(old_file.c_str(), new_file.c_str()) == 0 ? 0 : errno;
            if (error == 0) ::unlink(old_file.c_str());
        }
    }
    if (error == EEXIST)
        return std::unexpected(
            fmt::format("a profile {} exists already for {}", quote_arg(to), hid::model_label(model)));
    if (error != 0)
        return std::unexpected(
            fmt::format("cannot rename {} to {}: {}", old_file.string(), new_file.string(), std::strerror(error)));
    // The marker follows the name; whether the profile is in use is decided when asked.
    const fs::path marker = RememberedStore(config_home_).file_of(model).replace_extension(".profile");
    // The marker is rewritten only when it holds exactly the old name and a newline, and a failure
    // to rewrite it is ignored.
    if (auto text = read_existing(marker); text && *text == std::string(from) + "\n") (void)mark_in_use(model, to);
    bool changed = false;
    // Every link of this model to the old name moves to the new name.
    for (AppLink& l : *links)
        if (l.model == model && l.profile == from) {
            l.profile = std::string(to);
            changed = true;
        }
    if (changed) return write_links(*links);
    return {};
}

// An absent file gives no links. The text must first pass json_shape_problem and is then parsed
// without exceptions. A single bad entry makes the whole file broken: for example, links[2]
// without "application" gives "… is broken: links[2] is not a link …".
std::expected<std::vector<AppLink>, std::string> ProfileStore::read_app_links() const {
    const fs::path file = applications_file();
    auto text = read_existing(file);
    if (!text) return std::unexpected(text.error());
    std::vector<AppLink> links;
    if (text->empty()) return links;
    const auto broken = [&](std::string_view why) {
        return std::unexpected(fmt::format("{} is broken: {}", file.string(), why));
    };
    if (auto shape = json_shape_problem(*text)) return broken(*shape);
    const Json doc = Json::parse(*text, nullptr, false);
    if (!doc.is_object() || !doc.contains("links") || !doc["links"].is_array()) return broken("expected {\"links\": […]}");
    if (const auto v = doc.find("format_version"); v != doc.end() && *v != LINKS_FORMAT_VERSION)
        return broken(fmt::format("format version {}, this orvik reads {}", v->dump(), LINKS_FORMAT_VERSION));
    for (std::size_t i = 0; i < doc["links"].size(); ++i) {
        const Json& entry = doc["links"][i];
        const auto text_of = [&](const char* key) -> std::optional<std::string> {
            if (!entry.is_object() || !entry.contains(key) || !entry[key].is_string()) return std::nullopt;
            return entry[key].get<std::string>();
        };
        auto id = text_of("vid_pid");
        auto profile = text_of("profile");
        auto application = text_of("application");
        std::optional<hid::VidPid> model;
        if (id)
            if (auto parsed = hid::parse_vid_pid(*id)) model = *parsed;
        // Stored names must pass the same checks as typed ones, so an entry such as "profile":
        // "../x" is refused on reading.
        if (!model || !profile || !application || !check_profile_name(*profile) || !check_application_name(*application))
            return broken(fmt::format("links[{}] is not a link (vid_pid, profile and application)", i));
        links.push_back({*model, std::move(*profile), std::move(*application)});
    }
    return links;
}

// Any read error, a broken file included, is shown as an empty list.
std::vector<AppLink> ProfileStore::app_links() const { return read_app_links().value_or(std::vector<AppLink>{}); }

std::expected<void, std::string> ProfileStore::write_links(const std::vector<AppLink>& links) const {
    Json list = Json::array();
    for (const AppLink& l : links)
        list.push_back(Json{{"vid_pid", hid::to_string(l.model)}, {"profile", l.profile}, {"application", l.application}});
    const Json doc{{"format_version", LINKS_FORMAT_VERSION}, {"links", std::move(list)}};
    if (auto made = detail::make_folders_below(config_home_, directory_); !made) return std::unexpected(made.error());
    // Links are written in vector order with an indent of 2. Invalid UTF-8 is replaced instead of
    // throwing, and the file ends with a newline.
    return write_file_atomically(applications_file(), doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

// The profile must exist, even though the links are then filtered only by model and name.
std::expected<std::vector<std::string>, std::string> ProfileStore::apps(hid::VidPid model, std::string_view name) const {
    if (auto there = check_exists(model, name); !there) return std::unexpected(there.error());
    auto links = read_app_links();
    if (!links) return std::unexpected(links.error());
    std::vector<std::string> names;
    for (const AppLink& l : *links)
        if (l.model == model && l.profile == name) names.push_back(l.application);
    return names;
}

// Returns false when the link already exists, true when it was added, and an error when the
// application is already linked to a different profile of this model.
std::expected<bool, std::string> ProfileStore::add_app(hid::VidPid model, std::string_view name, std::string_view app) const {
    if (auto fine = check_application_name(app); !fine) return std::unexpected(fine.error());
    if (auto there = check_exists(model, name); !there) return std::unexpected(there.error());
    // The profiles folder is made before the lock is taken on it.
    if (auto made = detail::make_folders_below(config_home_, directory_); !made) return std::unexpected(made.error());
    const detail::FolderLock lock(directory_);
    auto links = read_app_links();
    if (!links) return std::unexpected(links.error());
    for (const AppLink& l : *links) {
        if (l.model != model || l.application != app) continue;
        if (l.profile == name) return false;
        // One application, one profile per model: the focus switch must know which to send.
        return std::unexpected(fmt::format("{} is linked to the profile {} of {} already; remove it there first",
                                           quote_arg(app), quote_arg(l.profile), hid::model_label(model)));
    }
    links->push_back({model, std::string(name), std::string(app)});
    if (auto written = write_links(*links); !written) return std::unexpected(written.error());
    return true;
}

// Returns false when no matching link existed, in which case the file is not rewritten.
std::expected<bool, std::string> ProfileStore::remove_app(hid::VidPid model, std::string_view name,
                                                          std::string_view app) const {
    if (auto there = check_exists(model, name); !there) return std::unexpected(there.error());
    const detail::FolderLock lock(directory_);
    auto links = read_app_links();
    if (!links) return std::unexpected(links.error());
    const auto gone = std::erase_if(
        *links, [&](const AppLink& l) { return l.model == model && l.profile == name && l.application == app; });
    if (gone == 0) return false;
    if (auto written = write_links(*links); !written) return std::unexpected(written.error());
    return true;
}

// The marker must end in a newline, so "Work\n" names "Work", while a cut-off "Work" is ignored.
// The name counts as in use only while the remembered settings still match that profile. Any read
// or parse failure gives nullopt.
std::optional<std::string> ProfileStore::profile_in_use(hid::VidPid model) const {
    const RememberedStore remembered(config_home_);
    auto marker = read_existing(fs::path(remembered.file_of(model)).replace_extension(".profile"));
    if (!marker || marker->empty() || marker->back() != '\n') return std::nullopt;
    std::string name = marker->substr(0, marker->size() - 1);
    if (!check_profile_name(name)) return std::nullopt;
    auto profile = load(model, name);
    auto held = remembered.load(model);
    // held is an expected holding an optional, so both the error case and the no-settings case are
    // checked.
    if (!profile || !held || !*held) return std::nullopt;
    // Compared as they would be written: the same settings, whatever the spacing of the files.
    if (to_json(*profile) != to_json(**held)) return std::nullopt;
    return name;
}

// The marker holds the name and a newline, the exact form that profile_in_use and rename look for.
std::expected<void, std::string> ProfileStore::mark_in_use(hid::VidPid model, std::string_view name) const {
    if (auto fine = check_profile_name(name); !fine) return fine;
    const fs::path marker = fs::path(RememberedStore(config_home_).file_of(model)).replace_extension(".profile");
    if (auto made = detail::make_folders_below(config_home_, marker.parent_path()); !made)
        return std::unexpected(made.error());
    return write_file_atomically(marker, std::string(name) + "\n");
}

// A settings file for another model is refused before any plan is made. The problems found by
// plan_load are joined with "; ", and nothing is sent while any problem remains.
ProfileOutcome apply_profile(const hid::Device& device, const Settings& settings,
                             const std::function<void(const Step&)>& on_applied) {
    using Result = ProfileOutcome::Result;
    const hid::DeviceModel& model = device.model();
    const hid::VidPid id = hid::id_of(model);
    ProfileOutcome outcome;
    if (settings.vid_pid != id) {
        outcome.reason = fmt::format("the settings are those of {}, not of {}", hid::model_label(settings.vid_pid),
                                     hid::model_label(id));
        return outcome;
    }
    const Plan plan = plan_load(settings, model, false);
    if (!plan.problems.empty()) {
        outcome.reason = fmt::format("{}", fmt::join(plan.problems, "; "));
        return outcome;
    }
    // Under one node lock: another program's exchange waits until the whole run is sent.
    const LoadOutcome sent = apply(plan, device, on_applied);
    // The count of steps applied, and the note failures, are copied even when the run stops
    // partway.
    outcome.applied = sent.applied;
    outcome.note_failures = sent.note_failures;
    if (!sent.failure) {
        outcome.result = Result::Sent;
        return outcome;
    }
    outcome.result = Result::Failed;
    outcome.failure = sent.failure;
    // The reason is built by stopped_load_text from the plan and the partial outcome, joined with
    // "; ".
    outcome.reason = stopped_load_text(plan, sent, "; ");
    return outcome;
}

ProfileOutcome use_profile(const hid::Device& device, const ProfileStore& store, std::string_view name,
                           const std::function<void(const Step&)>& on_applied) {
    const hid::DeviceModel& model = device.model();
    const hid::VidPid id = hid::id_of(model);
    // A profile that is missing or broken is refused before the device is locked.
    auto settings = store.load(id, name);
    if (!settings) {
        ProfileOutcome refused;
        refused.reason = settings.error();
        return refused;
    }
    // Held until the notes below are written: the change is announced when it ends, and whoever
    // reads it then finds the profile in use.
    const hid::ExchangeLock held = hid::lock_exchanges(device);
    ProfileOutcome outcome = apply_profile(device, *settings, on_applied);
    // A held note is written whenever any step reached the device, even when a later step failed,
    // and its own failure is ignored.
    if (outcome.applied > 0) (void)note_held(id, HeldProfile{HeldReason::ChosenByHand, std::string(name)});
    if (outcome.result != ProfileOutcome::Result::Sent) return outcome;
    // Only a fully sent profile is remembered and marked. If remembering or marking fails, the
    // result turns to Failed even though the device already holds the settings.
    auto file = RememberedStore(store.config_home()).store(*settings);
    if (!file) {
        outcome.result = ProfileOutcome::Result::Failed;
        outcome.reason = fmt::format("the profile was sent but not remembered: {}", file.error());
        return outcome;
    }
    outcome.remembered = *file;
    if (auto marked = store.mark_in_use(id, name); !marked) {
        outcome.result = ProfileOutcome::Result::Failed;
        outcome.reason = fmt::format("the profile was sent and remembered, but not marked as in use: {}", marked.error());
    }
    return outcome;
}

}  // namespace orvik::settings
