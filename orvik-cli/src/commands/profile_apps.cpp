// `orvik profile apps NAME list|add|remove [APP]`: the applications that call for a profile while
// one of their windows has the focus (the agent follows them).

#include <memory>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "orvik/settings/text.hpp"
#include "command_line.hpp"
#include "profile.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::cli {

namespace {

class ProfileAppsCommand : public NamedProfileCommand {
public:
    std::string action;
    std::string app;
    // Kept so that check can see whether APP was given at all; an empty app string alone could not
    // tell an omitted APP from an empty one.
    CLI::Option* app_option = nullptr;

    void check(const GlobalOptions& globals) override {
        NamedProfileCommand::check(globals);
        const bool given = app_option->count() != 0;
        // ACTION is limited to list, add and remove by the parser, so anything that is not list
        // here needs an APP.
        if (action == "list") {
            if (given) usage_error(fmt::format("profile apps {} list takes no application", name));
            return;
        }
        if (!given) usage_error(fmt::format("profile apps {} {} needs the application's name", name, action));
        // The application name is checked during parsing, so a bad name fails as a usage error
        // before the store is opened.
        if (auto fine = settings::check_application_name(app); !fine) usage_error(fine.error());
    }

    int run(Session& session) override {
        auto target = profile_target(session, device_);
        if (!target) return EXIT_DEVICE_OR_SYSTEM;
        auto& [store, model] = *target;
        // Links are kept under the model's VID:PID, taken from -d or from the connected mouse.
        const hid::VidPid id = hid::id_of(*model);
        // The printable copies are only for messages; the raw name and app are what go to the
        // store.
        const std::string shown_name = settings::printable(name);
        const std::string shown_app = settings::printable(app);
        std::ostream& out = session.out();
        if (action == "list") {
            auto apps = store.apps(id, name);
            if (!apps) return session.failure(settings::printable(apps.error()));
            // An empty list is not an error: a hint on how to link one is printed instead and the
            // command still succeeds.
            if (apps->empty())
                out << fmt::format("no applications linked to profile {} (orvik profile apps {} add APP links one: "
                                   "the WM_CLASS instance or class of its windows)\n",
                                   shown_name, shown_name);
            for (const std::string& linked : *apps) out << settings::printable(linked) << '\n';
        } else if (action == "add") {
            auto added = store.add_app(id, name, app);
            if (!added) return session.failure(settings::printable(added.error()));
            // A false result means the link was already there; the message ends in " already" and
            // the command still succeeds.
            out << fmt::format("{}: profile {} is used while {} is in front{}\n", model->name, shown_name, shown_app,
                               *added ? "" : " already");
        } else {
            auto removed = store.remove_app(id, name, app);
            if (!removed) return session.failure(settings::printable(removed.error()));
            // A false result means the application was not linked; this too is reported as
            // success.
            out << fmt::format("{}: profile {} {} {}\n", model->name, shown_name,
                               *removed ? "no longer follows" : "did not follow", shown_app);
        }
        out << std::flush;
        // The flush makes a failed write show in the stream state, which turns into
        // EXIT_DEVICE_OR_SYSTEM.
        return out ? EXIT_OK : EXIT_DEVICE_OR_SYSTEM;
    }
};

}  // namespace

void add_profile_apps_command(Parser& parser, CLI::App& group) {
    auto command = std::make_shared<ProfileAppsCommand>();
    CLI::App* app = parser.add(group, "apps",
                               "List, add or remove the applications a profile is used for while they are in front "
                               "(by their windows' WM_CLASS, instance or class); the agent switches to it",
                               command);
    add_device_option(*app, command->device_option);
    add_name_argument(*app, command->name, "The profile's name");
    app->add_option("ACTION", command->action, "list, add or remove")
        ->required()
        ->check(CLI::IsMember({"list", "add", "remove"}));
    command->app_option = app->add_option("APP", command->app, "The application (add and remove)");
}

}  // namespace orvik::cli
