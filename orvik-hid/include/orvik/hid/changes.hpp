#pragma once
// Orvik's programs tell each other when they change a mouse. Whoever sends settings to a mouse
// (or changes a simulated one from outside) announces its model in a folder of the user's; the
// others watch that folder with inotify and read the mouse again. No agent, no session bus and no
// polling: an announcement is a file created and removed at once, and a listener sleeps on its
// descriptor until one comes.
//
//   $XDG_RUNTIME_DIR/orvik/changes/1532-0088.<pid>   (for an instant, per announcement)
//
// An announcement says only which model changed and which process changed it. A listener never
// takes what it shows from it: it reads the mouse again. Announcements are folded: one take()
// gives each model once however many times it was announced, and a lost queue says "anything may
// have changed" once.
//
//   auto listener = orvik::hid::ChangeListener::open();
//   pollfd p{(*listener)->fd(), POLLIN, 0};
//   while (poll(&p, 1, -1) > 0) for (VidPid model : (*listener)->take().models) reread(model);

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orvik/hid/vid_pid.hpp"

namespace orvik::hid {

// $XDG_RUNTIME_DIR/orvik/changes; without that variable /tmp/orvik-changes-<uid>. Created (mode
// 0700) when missing; refused when it is a link or another user's.
std::expected<std::filesystem::path, std::string> changes_folder();

// Announces that a mouse of `model` holds something new. The settings commands do it by
// themselves once their run under the node lock ends (see exchange_lock.hpp); programs call it for
// what they change without a command, such as a simulated mouse's battery.
std::expected<void, std::string> announce_change(VidPid model);
std::expected<void, std::string> announce_change(const std::filesystem::path& folder, VidPid model);

// What was announced since the last take.
struct ChangeBatch {
    std::vector<VidPid> models;  // each once, in the order first announced
    bool lost = false;           // announcements were lost: any mouse may have changed
    bool empty() const { return models.empty() && !lost; }
};

class ChangeListener {
public:
    // Listens to the folder. The process's own announcements are left out unless `own_too`: a
    // program knows what it sent itself.
    static std::expected<std::unique_ptr<ChangeListener>, std::string> open(const std::filesystem::path& folder,
                                                                            bool own_too = false);
    // The same on changes_folder().
    static std::expected<std::unique_ptr<ChangeListener>, std::string> open();
    ~ChangeListener();
    ChangeListener(const ChangeListener&) = delete;
    ChangeListener& operator=(const ChangeListener&) = delete;

    // Readable while announcements wait.
    int fd() const { return fd_; }
    // Everything waiting now, folded; never blocks.
    ChangeBatch take();

private:
    ChangeListener(int fd, bool own_too) : fd_(fd), own_too_(own_too) {}
    int fd_;
    bool own_too_;
};

}  // namespace orvik::hid
