#pragma once
// The desktop's file chooser, asked through the xdg-desktop-portal FileChooser interface on the
// session bus. The bus is connected only when a file is first asked for, and nothing here waits:
// start() sends the request, and poll(), called by each frame, reads what has arrived.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <systemd/sd-bus.h>

namespace orvik::gui {

struct SdBusLibrary;

enum class FileChoiceKind : std::uint8_t { Open, Save };

struct FileChoice {
    enum class Outcome : std::uint8_t {
        Chosen,     // `path` names the local file chosen
        Cancelled,  // the user closed the dialog
        NoPortal,   // no portal answered (`reason` says why): ask for a path some other way
    };
    Outcome outcome = Outcome::Cancelled;
    std::string path;
    std::string reason;
};

// An answer "ended some other way" this soon after the request came before any dialog could be
// seen: the file chooser failed (a portal whose back end is gone), it was not the user's Escape.
inline constexpr std::chrono::milliseconds TOO_QUICK_FOR_A_PERSON{400};

// A local path from a file:// URI (percent escapes decoded); none for any other URI.
std::optional<std::string> path_from_file_uri(std::string_view uri);

class PortalFileChooser {
public:
    PortalFileChooser() = default;
    ~PortalFileChooser();
    PortalFileChooser(const PortalFileChooser&) = delete;
    PortalFileChooser& operator=(const PortalFileChooser&) = delete;

    // Asks for a file to open or a name to save under (`suggested_name` in the save dialog). The
    // answer comes from poll(); a request still running is dropped. Returns the answer at once
    // when the session bus cannot be reached.
    // The dialog's button says "Save" or "Load" and it opens in `folder` (none: the portal's choice).
    std::optional<FileChoice> start(FileChoiceKind kind, std::string_view title, std::string_view suggested_name,
                                    const std::string& folder = {});

    // Whether a request waits for its answer.
    bool waiting() const { return waiting_; }

    // Processes what the bus has delivered, without waiting; the answer once it has come.
    std::optional<FileChoice> poll();

private:
    static int on_call_reply(sd_bus_message* reply, void* self, sd_bus_error* error);
    static int on_response(sd_bus_message* signal, void* self, sd_bus_error* error);
    void finish(FileChoice choice);
    std::optional<std::string> watch_responses(const std::string& request_path);
    void drop_request();

    const SdBusLibrary* sd_ = nullptr;  // loaded at the first request
    sd_bus* bus_ = nullptr;
    sd_bus_slot* call_slot_ = nullptr;
    sd_bus_slot* response_slot_ = nullptr;
    std::string request_path_;
    // The portal's unique name, from its reply: answers from anyone else are not taken.
    std::string portal_name_;
    std::chrono::steady_clock::time_point asked_{};
    bool waiting_ = false;
    std::optional<FileChoice> answer_;
    unsigned requests_ = 0;
};

}  // namespace orvik::gui
