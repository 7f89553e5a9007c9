// `orvik profile show NAME`: a profile's file, whether it is in use, its applications and its
// settings as the file holds them.

#include <memory>
#include <ostream>
#include <ranges>
#include <string_view>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orvik/settings/text.hpp"
#include "command_line.hpp"
#include "profile.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::cli {

namespace {

class ProfileShowCommand : public NamedProfileCommand {
public:
    int run(Session& session) override {
        auto target = profile_target(session, device_);
        if (!target) return EXIT_DEVICE_OR_SYSTEM;
        auto& [store, model] = *target;
        const hid::VidPid id = hid::id_of(*model);
        // A profile that cannot be loaded ends the command; unreadable application links below
        // only give a warning.
        auto settings = store.load(id, name);
        if (!settings) return session.failure(settings::printable(settings.error()));
        auto apps = store.apps(id, name);
        if (!apps) session.err() << fmt::format("warning: {}\n", settings::printable(apps.error()));
        std::vector<std::string> shown;
        // value_or gives an empty list when the links could not be read, so the line then says
        // "none".
        for (const std::string& app : apps.value_or(std::vector<std::string>{})) shown.push_back(settings::printable(app));

        std::ostream& out = session.out();
        // The profile counts as in use only when the store's in-use name for this model equals
        // name; no in-use name leaves the suffix out.
        out << fmt::format("profile {} of {}{}\n", settings::printable(name), hid::model_label(*model),
                           store.profile_in_use(id) == name ? ", in use" : "");
        out << fmt::format("file: {}\n", store.file_of(id, name).string());
        out << fmt::format("applications: {}\n", shown.empty() ? std::string("none") : fmt::format("{}", fmt::join(shown, ", ")));
        // The file as it reads, line by line: only what a terminal would act on is escaped.
        const std::string text = settings::to_json(*settings);
        // Each piece between newlines is printed on its own; empty pieces, such as the one after a
        // trailing newline, are skipped.
        for (const auto line : std::views::split(std::string_view(text), '\n'))
            if (!line.empty()) out << settings::printable(std::string_view(line.begin(), line.end())) << '\n';
        out << std::flush;
        return out ? EXIT_OK : EXIT_DEVICE_OR_SYSTEM;
    }
};

}  // namespace

void add_profile_show_command(Parser& parser, CLI::App& group) {
    auto command = std::make_shared<ProfileShowCommand>();
    CLI::App* app = parser.add(group, "show", "Print a profile: its file, applications and settings", command);
    add_device_option(*app, command->device_option);
    add_name_argument(*app, command->name, "The profile's name");
}

}  // namespace orvik::cli
