#include "file_chooser.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "sd_bus_library.hpp"

namespace orvik::gui {

namespace {

constexpr const char* PORTAL_SERVICE = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* FILE_CHOOSER = "org.freedesktop.portal.FileChooser";
constexpr const char* REQUEST = "org.freedesktop.portal.Request";
// The call returns as soon as the portal has put the dialog up; the choice comes later as a
// signal, however long the user takes. A portal still starting gets this long to answer.
constexpr std::uint64_t CALL_TIMEOUT_USEC = 10'000'000;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The portal's request object for a token: the sender's unique name without its colon, dots as
// underscores (":1.42" → "1_42").
std::string request_path(std::string_view unique_name, std::string_view token) {
    std::string sender(unique_name.starts_with(':') ? unique_name.substr(1) : unique_name);
    for (char& c : sender)
        if (c == '.') c = '_';
    return fmt::format("{}/request/{}/{}", PORTAL_PATH, sender, token);
}

std::string errno_text(int negative_errno) { return std::strerror(-negative_errno); }

// Why the session bus cannot be reached, as a sentence for the window.
std::string no_session_bus(int negative_errno) {
    // No address in the environment and no runtime folder to find one in.
    if (negative_errno == -ENOMEDIUM || negative_errno == -ENOENT) return "there is no session bus";
    return fmt::format("the session bus cannot be reached: {}", errno_text(negative_errno));
}

// Appends the options dictionary: the token that names the request object, and per kind a filter
// for settings files or the name to suggest.
int append_options(const SdBusLibrary& sd, sd_bus_message* m, FileChoiceKind kind, const std::string& token,
                   std::string_view suggested, const std::string& folder) {
    int r = sd.sd_bus_message_open_container(m, 'a', "{sv}");
    if (r < 0) return r;
    r = sd.sd_bus_message_append(m, "{sv}", "handle_token", "s", token.c_str());
    if (r < 0) return r;
    r = sd.sd_bus_message_append(m, "{sv}", "accept_label", "s", kind == FileChoiceKind::Save ? "Save" : "Load");
    if (r < 0) return r;
    if (!folder.empty()) {
        // A path as bytes, its terminating zero included.
        r = sd.sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd.sd_bus_message_append(m, "s", "current_folder");
        if (r >= 0) r = sd.sd_bus_message_open_container(m, 'v', "ay");
        if (r >= 0) r = sd.sd_bus_message_append_array(m, 'y', folder.c_str(), folder.size() + 1);
        if (r >= 0) r = sd.sd_bus_message_close_container(m);
        if (r >= 0) r = sd.sd_bus_message_close_container(m);
        if (r < 0) return r;
    }
    if (kind == FileChoiceKind::Save) {
        const std::string name(suggested);
        r = sd.sd_bus_message_append(m, "{sv}", "current_name", "s", name.c_str());
    } else {
        r = sd.sd_bus_message_append(m, "{sv}", "filters", "a(sa(us))", 2, "Settings files", 1, 0u, "*.json",
                                  "All files", 1, 0u, "*");
    }
    if (r < 0) return r;
    return sd.sd_bus_message_close_container(m);
}

// The first URI of the Response's results, if any.
std::optional<std::string> first_uri(const SdBusLibrary& sd, sd_bus_message* m) {
    if (sd.sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return std::nullopt;
    std::optional<std::string> uri;
    while (sd.sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd.sd_bus_message_read(m, "s", &key) < 0) return uri;
        if (std::string_view(key) == "uris" && sd.sd_bus_message_enter_container(m, 'v', "as") > 0) {
            if (sd.sd_bus_message_enter_container(m, 'a', "s") > 0) {
                const char* first = nullptr;
                if (sd.sd_bus_message_read(m, "s", &first) > 0 && !uri) uri = first;
                sd.sd_bus_message_exit_container(m);  // the array, whatever is left in it
            }
            sd.sd_bus_message_exit_container(m);
        } else {
            sd.sd_bus_message_skip(m, "v");
        }
        sd.sd_bus_message_exit_container(m);
    }
    return uri;
}

}  // namespace

std::optional<std::string> path_from_file_uri(std::string_view uri) {
    constexpr std::string_view SCHEME = "file://";
    if (!uri.starts_with(SCHEME)) return std::nullopt;
    std::string_view rest = uri.substr(SCHEME.size());
    // "file:///path" or "file://localhost/path"; another host is not a local file.
    if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
    if (!rest.starts_with('/')) return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        const int high = i + 2 < rest.size() ? hex_value(rest[i + 1]) : -1;
        const int low = i + 2 < rest.size() ? hex_value(rest[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        const char c = static_cast<char>(high * 16 + low);
        if (c == '\0') return std::nullopt;
        path += c;
        i += 2;
    }
    return path;
}

PortalFileChooser::~PortalFileChooser() {
    drop_request();
    if (bus_ != nullptr) sd_->sd_bus_flush_close_unref(bus_);
}

void PortalFileChooser::drop_request() {
    if (sd_ != nullptr) {
        call_slot_ = sd_->sd_bus_slot_unref(call_slot_);
        response_slot_ = sd_->sd_bus_slot_unref(response_slot_);
    }
    request_path_.clear();
    waiting_ = false;
}

void PortalFileChooser::finish(FileChoice choice) {
    drop_request();
    answer_ = std::move(choice);
}

std::optional<std::string> PortalFileChooser::watch_responses(const std::string& path) {
    const SdBusLibrary& sd = *sd_;
    response_slot_ = sd.sd_bus_slot_unref(response_slot_);
    // Every request object of this connection: an older portal may answer on an object of its own
    // naming, known only from the call's reply, which comes before that answer. Asked before the
    // call goes out, so that the daemon holds the rule before any answer.
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string rule = fmt::format(
        "type='signal',sender='{}',interface='{}',member='Response',path_namespace='{}'", PORTAL_SERVICE, REQUEST,
        folder);
    const int r = sd.sd_bus_add_match_async(bus_, &response_slot_, rule.c_str(), &PortalFileChooser::on_response,
                                            nullptr, this);
    if (r < 0) return fmt::format("cannot watch the portal's answer: {}", errno_text(r));
    request_path_ = path;
    return std::nullopt;
}

std::optional<FileChoice> PortalFileChooser::start(FileChoiceKind kind, std::string_view title,
                                                   std::string_view suggested_name, const std::string& folder) {
    drop_request();
    portal_name_.clear();
    asked_ = std::chrono::steady_clock::now();
    answer_.reset();
    const auto no_portal = [](std::string reason) {
        return FileChoice{.outcome = FileChoice::Outcome::NoPortal, .path = {}, .reason = std::move(reason)};
    };
    if (sd_ == nullptr) sd_ = sd_bus_library();
    if (sd_ == nullptr) return no_portal("libsystemd is not available");
    const SdBusLibrary& sd = *sd_;
    if (bus_ == nullptr) {
        const int r = sd.sd_bus_open_user(&bus_);
        if (r < 0) {
            bus_ = nullptr;
            return no_portal(no_session_bus(r));
        }
    }
    const char* unique = nullptr;
    if (const int r = sd.sd_bus_get_unique_name(bus_, &unique); r < 0) {
        // A bus that went away: connect anew at the next request.
        bus_ = sd.sd_bus_flush_close_unref(bus_);
        return no_portal(no_session_bus(r));
    }

    const std::string token = fmt::format("orvik{}", ++requests_);
    if (auto failure = watch_responses(request_path(unique, token))) return no_portal(std::move(*failure));

    sd_bus_message* call = nullptr;
    int r = sd.sd_bus_message_new_method_call(bus_, &call, PORTAL_SERVICE, PORTAL_PATH, FILE_CHOOSER,
                                           kind == FileChoiceKind::Open ? "OpenFile" : "SaveFile");
    const std::string title_text(title);
    if (r >= 0) r = sd.sd_bus_message_append(call, "ss", "", title_text.c_str());
    if (r >= 0) r = append_options(sd, call, kind, token, suggested_name, folder);
    if (r >= 0) r = sd.sd_bus_call_async(bus_, &call_slot_, call, &PortalFileChooser::on_call_reply, this, CALL_TIMEOUT_USEC);
    sd.sd_bus_message_unref(call);
    if (r < 0) {
        drop_request();
        return no_portal(fmt::format("cannot ask the file chooser: {}", errno_text(r)));
    }
    waiting_ = true;
    return std::nullopt;
}

std::optional<FileChoice> PortalFileChooser::poll() {
    if (bus_ != nullptr && waiting_) {
        const SdBusLibrary& sd = *sd_;
        int r = 0;
        while ((r = sd.sd_bus_process(bus_, nullptr)) > 0 && waiting_) {
        }
        if (r < 0 && waiting_) {
            finish(FileChoice{.outcome = FileChoice::Outcome::NoPortal, .path = {},
                              .reason = fmt::format("the session bus failed: {}", errno_text(r))});
            bus_ = sd.sd_bus_flush_close_unref(bus_);
        }
    }
    return std::exchange(answer_, std::nullopt);
}

int PortalFileChooser::on_call_reply(sd_bus_message* reply, void* self, sd_bus_error*) {
    auto& chooser = *static_cast<PortalFileChooser*>(self);
    const SdBusLibrary& sd = *chooser.sd_;
    chooser.call_slot_ = sd.sd_bus_slot_unref(chooser.call_slot_);
    if (const sd_bus_error* error = sd.sd_bus_message_get_error(reply)) {
        // No portal on this bus, or one that cannot show a file chooser.
        const char* text = error->message != nullptr ? error->message : error->name;
        chooser.finish(FileChoice{.outcome = FileChoice::Outcome::NoPortal, .path = {},
                                  .reason = text != nullptr ? text : "no answer"});
        return 0;
    }
    const char* handle = nullptr;
    if (sd.sd_bus_message_read(reply, "o", &handle) < 0) {
        chooser.finish(FileChoice{.outcome = FileChoice::Outcome::NoPortal, .path = {},
                                  .reason = "the file chooser gave an answer of the wrong type"});
        return 0;
    }
    // An older portal may name another request object than the one derived from the token.
    chooser.request_path_ = handle;
    if (const char* sender = sd.sd_bus_message_get_sender(reply)) chooser.portal_name_ = sender;
    return 0;
}

int PortalFileChooser::on_response(sd_bus_message* signal, void* self, sd_bus_error*) {
    auto& chooser = *static_cast<PortalFileChooser*>(self);
    const SdBusLibrary& sd = *chooser.sd_;
    const char* path_of_signal = sd.sd_bus_message_get_path(signal);
    if (!chooser.waiting_ || path_of_signal == nullptr || chooser.request_path_ != path_of_signal) return 0;
    // Only the portal that took the request answers it; the bus delivers a signal sent straight to
    // us whatever the match says.
    const char* sender = sd.sd_bus_message_get_sender(signal);
    if (chooser.portal_name_.empty() || sender == nullptr || chooser.portal_name_ != sender) return 0;
    std::uint32_t response = 2;
    if (sd.sd_bus_message_read(signal, "u", &response) < 0) response = 2;
    // 0: chosen; 1: cancelled by the user; 2: ended some other way (Escape in some dialogs, or a
    // failure: told apart by how soon it came).
    if (response == 2 && std::chrono::steady_clock::now() - chooser.asked_ < TOO_QUICK_FOR_A_PERSON) {
        chooser.finish(FileChoice{.outcome = FileChoice::Outcome::NoPortal, .path = {},
                                  .reason = "the file chooser failed before showing a dialog"});
        return 0;
    }
    if (response != 0) {
        chooser.finish(FileChoice{.outcome = FileChoice::Outcome::Cancelled, .path = {}, .reason = {}});
        return 0;
    }
    const std::optional<std::string> uri = first_uri(sd, signal);
    const std::optional<std::string> path = uri ? path_from_file_uri(*uri) : std::nullopt;
    if (!path) {
        chooser.finish(FileChoice{.outcome = FileChoice::Outcome::NoPortal, .path = {},
                                  .reason = uri ? fmt::format("not a local file: {}", *uri)
                                                : std::string("the file chooser named no file")});
        return 0;
    }
    chooser.finish(FileChoice{.outcome = FileChoice::Outcome::Chosen, .path = *path, .reason = {}});
    return 0;
}

}  // namespace orvik::gui
