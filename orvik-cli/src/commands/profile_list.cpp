// `orvik profile list`: the profiles of every model, or of the one -d names, with the one in use
// and the applications each is linked to.

#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "json_output.hpp"
#include "orvik/settings/text.hpp"
#include "orvik/settings/transfer.hpp"
#include "command_line.hpp"
#include "profile.hpp"

namespace orvik::cli {

namespace {

// Derives from Command rather than ProfileCommand: there is no NAME, takes_device is not
// overridden, and -d here only narrows the listing to one model.
class ProfileListCommand : public Command {
public:
    DeviceOption device_option;
    bool json = false;
    bool names_only = false;

    void check(const GlobalOptions& globals) override { device_ = requested_device(device_option, globals); }

    int run(Session& session) override {
        auto store = profile_store(session);
        if (!store) return EXIT_DEVICE_OR_SYSTEM;
        std::vector<hid::VidPid> models;
        // With -d the VID:PID is first checked against the catalog (no mouse needed); an unknown
        // one is reported there and ends the command.
        if (device_) {
            if (profile_model(session, device_) == nullptr) return EXIT_DEVICE_OR_SYSTEM;
            models.push_back(*device_);
        } else {
            // Without -d, the models are those the store holds profiles for, which may include
            // VID:PIDs the catalog does not know.
            auto found = store->models();
            if (!found) return session.failure(found.error());
            models = std::move(*found);
        }
        // The names-only path is taken before the links are read and before any profile is loaded,
        // so it neither warns nor checks files.
        if (names_only) return print_names(session, *store, models);
        const auto links = store->read_app_links();
        // Unreadable application links are only a warning: the listing goes on and every profile
        // then shows no applications.
        if (!links) session.err() << fmt::format("warning: {}\n", links.error());

        std::ostream& out = session.out();
        Json list = Json::array();
        // Set once any profile is seen, so that the "no profiles" hint is printed only when every
        // model's list was empty.
        bool any = false;
        for (hid::VidPid id : models) {
            auto names = store->list(id);
            // A model whose profiles cannot be listed ends the whole command, even after other
            // models were printed.
            if (!names) return session.failure(names.error());
            const hid::DeviceModel* model = hid::find_model(id.vendor_id, id.product_id);
            // A model missing from the catalog is still listed under "unknown model", but its
            // files are only loaded, never checked against a model.
            const std::string model_name = model ? std::string(model->name) : std::string("unknown model");
            const std::optional<std::string> in_use = store->profile_in_use(id);
            // The header goes out only for a model that has profiles, so models with none leave no
            // trace in the text.
            if (!json && !names->empty()) out << fmt::format("{}  {}\n", hid::to_string(id), model_name);
            for (const std::string& name : *names) {
                any = true;
                std::vector<std::string> apps;
                // The links are scanned once per profile; value_or gives an empty list when they
                // could not be read.
                for (const settings::AppLink& l : links.value_or(std::vector<settings::AppLink>{}))
                    if (l.model == id && l.profile == name) apps.push_back(l.application);
                // A file that cannot be read, is broken, is another model's or holds a value the
                // model refuses is listed as such: `profile use` would send nothing of it.
                std::optional<std::string> problem;
                // A load error wins; only a file that loads is then planned against the model, and
                // every problem the plan reports is joined with "; ".
                if (const auto loaded = store->load(id, name); !loaded)
                    problem = loaded.error();
                else if (model != nullptr)
                    if (const settings::Plan plan = settings::plan_load(*loaded, *model, false); !plan.problems.empty())
                        problem = fmt::format("{}", fmt::join(plan.problems, "; "));
                // In JSON each profile is one flat entry repeating its model's VID:PID and name;
                // "problem" is added only when there is one.
                if (json) {
                    Json app_list = Json::array();
                    for (const std::string& app : apps) app_list.push_back(json_text(app));
                    Json entry{{"vid_pid", hid::to_string(id)},
                               {"model", model_name},
                               {"profile", json_text(name)},
                               {"in_use", in_use == name},
                               {"applications", std::move(app_list)}};
                    if (problem) entry["problem"] = json_text(*problem);
                    list.push_back(std::move(entry));
                    continue;
                }
                std::string line = fmt::format("  {}", settings::printable(name));
                if (in_use == name) line += "  (in use)";
                if (problem) line += fmt::format("  (cannot be used: {})", settings::printable(*problem));
                if (!apps.empty()) {
                    std::vector<std::string> shown;
                    for (const std::string& app : apps) shown.push_back(settings::printable(app));
                    line += fmt::format("  applications: {}", fmt::join(shown, ", "));
                }
                out << line << '\n';
            }
        }
        // JSON always prints the array, even an empty one; the text form prints a hint naming the
        // store's folder when no profile was found.
        if (json)
            out << json_document(list);
        else if (!any)
            out << fmt::format("no profiles (orvik profile save NAME keeps a mouse's settings under a name, in {})\n",
                               store->directory().string());
        out << std::flush;
        return out ? EXIT_OK : EXIT_DEVICE_OR_SYSTEM;
    }

private:
    // Each name once, sorted, one a line as the shell completions read them.
    static int print_names(Session& session, const settings::ProfileStore& store, const std::vector<hid::VidPid>& models) {
        // The set both sorts the names and drops those several models share: work and game on one
        // model and game on another print "game" then "work".
        std::set<std::string> names;
        for (hid::VidPid id : models) {
            auto listed = store.list(id);
            if (!listed) return session.failure(listed.error());
            names.insert(listed->begin(), listed->end());
        }
        std::ostream& out = session.out();
        for (const std::string& name : names) out << name << '\n';
        out << std::flush;
        return out ? EXIT_OK : EXIT_DEVICE_OR_SYSTEM;
    }

    std::optional<hid::VidPid> device_;
};

}  // namespace

void add_profile_list_command(Parser& parser, CLI::App& group) {
    auto command = std::make_shared<ProfileListCommand>();
    CLI::App* app = parser.add(group, "list", "List the profiles of every model, or of the model -d names", command);
    add_device_option(*app, command->device_option);
    app->add_flag("--json", command->json, "Print a JSON array");
    app->add_flag("--names", command->names_only, "Print only the names, each once, one a line (for shell completions)")
        ->excludes("--json");
}

}  // namespace orvik::cli
