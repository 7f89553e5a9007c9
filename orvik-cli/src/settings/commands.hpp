#pragma once
// `orvik save FILE` and `orvik load FILE`; "-" is standard output or input.

#include <iosfwd>
#include <optional>
#include <string>

#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/vid_pid.hpp"

namespace orvik::cli::settings {

struct SaveRequest {
    std::optional<hid::VidPid> device;
    std::string file;
};

struct LoadRequest {
    std::optional<hid::VidPid> device;
    std::string file;
    bool dry_run = false;
    bool any_model = false;
};

// Exit status 0 on success, 1 when the mouse, the file or the output failed.
int run_save(hid::HidContext& context, const SaveRequest& request, std::ostream& out, std::ostream& err);
int run_load(hid::HidContext& context, const LoadRequest& request, std::istream& in, std::ostream& out,
             std::ostream& err);

}  // namespace orvik::cli::settings
