#pragma once
// Remembered settings: one settings file per model in the user's configuration folder, in the
// format of `orvik save`, which `orvik restore` and the agent send back whenever the mouse returns.
//
//   $XDG_CONFIG_HOME/orvik/remembered/1532-0088.json   (~/.config when the variable is unset)

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvik/hid/vid_pid.hpp"
#include "orvik/settings/file.hpp"
#include "orvik/settings/user_folders.hpp"

namespace orvik::settings {

// A model's remembered settings as the store lists them.
struct RememberedEntry {
    hid::VidPid model{};
    std::string model_name;  // the catalog's name; the file's own for a pair the catalog lacks
    std::chrono::system_clock::time_point stored;  // when the file was last written
    std::filesystem::path file;
    std::optional<std::string> problem;  // why it cannot be restored, as load() says it
};

class RememberedStore {
public:
    // The store of the configuration folder `config_home`: its orvik/remembered.
    explicit RememberedStore(const std::filesystem::path& config_home);
    // The calling user's store, below user_config_home().
    static std::expected<RememberedStore, std::string> for_user();

    const std::filesystem::path& directory() const { return directory_; }
    // directory()/1532-0088.json
    std::filesystem::path file_of(hid::VidPid model) const;

    // Writes the settings as the file of their model, atomically and with the safety rules of
    // `orvik save`. Missing folders are made: the configuration folder private to the user, the
    // ones below it as the umask allows. Gives the file written.
    std::expected<std::filesystem::path, std::string> store(const Settings& settings) const;

    // Removes the model's file; false when there was none.
    std::expected<bool, std::string> forget(hid::VidPid model) const;

    // Every remembered model in file-name order, each checked as load() checks it; none when the
    // folder does not exist. Other files in the folder are not listed.
    std::expected<std::vector<RememberedEntry>, std::string> list() const;

    // The model's settings: none when nothing is remembered for it. An error is one line naming
    // the file and saying why it cannot be used: unreadable, broken, another model's settings, or
    // a format version newer than this program reads.
    std::expected<std::optional<Settings>, std::string> load(hid::VidPid model) const;

private:
    std::filesystem::path config_home_;
    std::filesystem::path directory_;
};

}  // namespace orvik::settings
