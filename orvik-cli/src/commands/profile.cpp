// `orvik profile …`: named settings per model. The group and what its subcommands share; each
// subcommand lives in a profile_*.cpp of its own.

#include "profile.hpp"

#include <fmt/format.h>

#include "commands.hpp"
#include "command_line.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::cli {

// A configuration folder set in the run's environment takes precedence over the user's default
// one; only ProfileStore::for_user can fail here, and its error is reported before returning
// empty, so callers just return.
std::optional<settings::ProfileStore> profile_store(Session& session) {
    if (session.env().config_home) return settings::ProfileStore(*session.env().config_home);
    auto store = settings::ProfileStore::for_user();
    if (!store) {
        session.failure(store.error());
        return std::nullopt;
    }
    return std::move(*store);
}

// With -d the model is looked up in the catalog alone, so no mouse has to be connected; a VID:PID
// not in the catalog is reported as an unsupported device and gives null.
const hid::DeviceModel* profile_model(Session& session, std::optional<hid::VidPid> requested) {
    if (requested) {
        const hid::DeviceModel* model = hid::find_model(requested->vendor_id, requested->product_id);
        if (model == nullptr)
            session.device_failure(hid::DeviceError::unsupported_device(requested->vendor_id, requested->product_id));
        return model;
    }
    // Without -d the device the session picks is opened, and its model is the one used; a failure
    // to open is reported by open_device.
    auto opened = session.open_device(std::nullopt);
    if (!opened) return nullptr;
    return &opened->device.model();
}

std::optional<ProfileTarget> profile_target(Session& session, std::optional<hid::VidPid> requested) {
    // The store comes first, so a store that cannot be reached fails the command without a device
    // being touched.
    auto store = profile_store(session);
    if (!store) return std::nullopt;
    const hid::DeviceModel* model = profile_model(session, requested);
    if (model == nullptr) return std::nullopt;
    return ProfileTarget{std::move(*store), model};
}

std::string checked_profile_name(const std::string& name) {
    // The name comes back unchanged when it passes; otherwise usage_error is given the reason from
    // check_profile_name.
    if (auto fine = settings::check_profile_name(name); !fine) usage_error(fine.error());
    return name;
}

void add_name_argument(CLI::App& app, std::string& name, std::string_view description) {
    app.add_option("NAME", name, std::string(description))->required();
}

void add_profile_command(Parser& parser) {
    CLI::App* group = parser.app().add_subcommand(
        "profile", "Named settings per model: save the mouse's settings under a name, use them again, link them to "
                   "applications");
    // Exactly one subcommand is required, so `orvik profile` on its own is a usage error.
    group->require_subcommand(1);
    add_profile_list_command(parser, *group);
    add_profile_save_command(parser, *group);
    add_profile_use_command(parser, *group);
    add_profile_show_command(parser, *group);
    add_profile_delete_command(parser, *group);
    add_profile_rename_command(parser, *group);
    add_profile_apps_command(parser, *group);
}

}  // namespace orvik::cli
