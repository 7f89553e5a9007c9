#pragma once
// Named profiles: settings files with a name, per model, in the user's configuration folder, and
// the applications each one is linked to.
//
//   $XDG_CONFIG_HOME/orvik/profiles/1532-0088/Work.json     a profile, in the format of `orvik save`
//   $XDG_CONFIG_HOME/orvik/profiles/applications.json       which applications call for which profile
//   $XDG_CONFIG_HOME/orvik/remembered/1532-0088.profile     the profile last used for the model
//
// A profile is in use while the model's remembered settings are still that profile's settings:
// `orvik remember` storing something else afterwards ends it without touching the marker.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/hid/device.hpp"
#include "orvik/hid/error.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "orvik/settings/file.hpp"
#include "orvik/settings/remembered.hpp"
#include "orvik/settings/transfer.hpp"

namespace orvik::settings {

inline constexpr std::size_t MAX_PROFILE_NAME = 64;
inline constexpr std::size_t MAX_APPLICATION_NAME = 256;

// A name that may be a profile's: not empty, at most 64 bytes of UTF-8, no "/", no control
// characters, not starting with "." and not starting or ending with a space. The error says what
// is wrong with it, e.g. "profile name \"../x\" has a \"/\"".
std::expected<void, std::string> check_profile_name(std::string_view name);

// An application as the window system names it (WM_CLASS instance or class): not empty, at most
// 256 bytes of UTF-8, no control characters.
std::expected<void, std::string> check_application_name(std::string_view name);

// One application linked to a profile of a model.
struct AppLink {
    hid::VidPid model{};
    std::string profile;
    std::string application;
    friend bool operator==(const AppLink&, const AppLink&) = default;
};

class ProfileStore {
public:
    // The profiles of the configuration folder `config_home`: its orvik/profiles.
    explicit ProfileStore(const std::filesystem::path& config_home);
    // The calling user's, below user_config_home().
    static std::expected<ProfileStore, std::string> for_user();

    const std::filesystem::path& config_home() const { return config_home_; }
    const std::filesystem::path& directory() const { return directory_; }
    // directory()/1532-0088
    std::filesystem::path folder_of(hid::VidPid model) const;
    // directory()/1532-0088/NAME.json; the name is not checked.
    std::filesystem::path file_of(hid::VidPid model, std::string_view name) const;
    // directory()/applications.json
    std::filesystem::path applications_file() const;

    // The model's profile names, sorted; none when it has no folder. Files whose name is not a
    // profile name are not listed.
    std::expected<std::vector<std::string>, std::string> list(hid::VidPid model) const;
    // Every model with at least one profile, in file-name order.
    std::expected<std::vector<hid::VidPid>, std::string> models() const;

    // Writes the settings as the profile `name` of their model, replacing one of that name,
    // atomically and with the safety rules of `orvik save`. Gives the file written.
    std::expected<std::filesystem::path, std::string> save(std::string_view name, const Settings& settings) const;

    // The profile's settings. Errors: "no profile \"Work\" for Norvel … (1532:0088)", or the
    // file's name and why it cannot be used (unreadable, broken, another model's, newer format).
    std::expected<Settings, std::string> load(hid::VidPid model, std::string_view name) const;

    // Removes the profile and its application links.
    std::expected<void, std::string> remove(hid::VidPid model, std::string_view name) const;

    // Renames the profile; its application links and the in-use marker follow. Refused when
    // `to` exists already.
    std::expected<void, std::string> rename(hid::VidPid model, std::string_view from, std::string_view to) const;

    // The applications linked to the profile, in the order they were added.
    std::expected<std::vector<std::string>, std::string> apps(hid::VidPid model, std::string_view name) const;
    // Links the application to the profile; false when it already was. Refused when the profile
    // does not exist or the application calls for another profile of the model already.
    std::expected<bool, std::string> add_app(hid::VidPid model, std::string_view name, std::string_view app) const;
    // Unlinks it; false when it was not linked.
    std::expected<bool, std::string> remove_app(hid::VidPid model, std::string_view name, std::string_view app) const;
    // Every link of every model; none when there are none or the file cannot be read.
    std::vector<AppLink> app_links() const;
    // The same with the reason when the file cannot be read.
    std::expected<std::vector<AppLink>, std::string> read_app_links() const;

    // The profile in use for the model: the one last used, while the remembered settings are still
    // its settings and it still exists.
    std::optional<std::string> profile_in_use(hid::VidPid model) const;
    // Records `name` as the model's profile in use (beside its remembered settings).
    std::expected<void, std::string> mark_in_use(hid::VidPid model, std::string_view name) const;

private:
    std::expected<void, std::string> write_links(const std::vector<AppLink>& links) const;
    std::expected<void, std::string> check_exists(hid::VidPid model, std::string_view name) const;

    std::filesystem::path config_home_;
    std::filesystem::path directory_;
};

// A profile sent to a mouse.
struct ProfileOutcome {
    enum class Result {
        Sent,     // every setting was sent (and, for use_profile, remembered)
        Refused,  // the profile cannot be used; nothing was sent
        Failed,   // a setting failed, the ones before it were sent; or storing it failed
    };
    Result result = Result::Refused;
    // Refused: why, one problem per line's worth joined with "; ". Failed: "cannot set DPI:
    // <reason>; applied: …; not applied: …" or why the remembered settings were not stored.
    std::string reason;
    std::size_t applied = 0;                  // settings sent
    std::optional<hid::DeviceError> failure;  // the mouse's error, when a setting failed
    std::vector<std::string> note_failures;   // effects sent but not noted
    std::filesystem::path remembered;         // use_profile, Sent: the remembered file written
};

// Sends settings to the mouse as `orvik load` does: all checked against the model first and
// nothing sent when any part is refused, then in load order under the node lock for the whole run.
// The remembered settings are not touched (the focus switch uses this).
ProfileOutcome apply_profile(const hid::Device& device, const Settings& settings,
                             const std::function<void(const Step&)>& on_applied);

// Sends the model's profile `name` to the mouse, then makes it the model's remembered settings
// and the profile in use.
ProfileOutcome use_profile(const hid::Device& device, const ProfileStore& store, std::string_view name,
                           const std::function<void(const Step&)>& on_applied);

}  // namespace orvik::settings
