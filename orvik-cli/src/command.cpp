/*
 * Holds the pieces shared by subcommands: the usage error, the -d/--device option and the choice
 * of which -d applies. requested_device prefers the subcommand's own -d over one given before it.
 * Each text is parsed and checked against the model catalog only when its option was given.
 */
#include "command.hpp"

#include <ostream>

#include <fmt/format.h>

#include "format.hpp"
#include "orvik/hid/catalog.hpp"

namespace orvik::cli {

void usage_error(std::string message) { throw CLI::ValidationError(std::move(message)); }

void add_device_option(CLI::App& app, DeviceOption& device) {
    device.option = app.add_option("-d,--device", device.text,
                                   "Target a specific device as `VID:PID` in hex (e.g. `1532:00a3`)")
                        ->type_name("VID:PID");
}

namespace {

std::optional<hid::VidPid> parsed_device(const DeviceOption& device) {
    // A DeviceOption never added to an App has a null option and counts as not given.
    if (device.option == nullptr || device.option->count() == 0) return std::nullopt;
    auto parsed = hid::parse_vid_pid(device.text);
    if (!parsed) usage_error(fmt::format("invalid --device: {}", parsed.error().message()));
    // Said as for --simulate: a model outside the catalog is a usage error, whatever is plugged in.
    if (hid::find_model(parsed->vendor_id, parsed->product_id) == nullptr)
        usage_error(fmt::format("invalid --device: {} is not a supported model", hid::to_string(*parsed)));
    return *parsed;
}

}  // namespace

std::optional<hid::VidPid> requested_device(const DeviceOption& own, const GlobalOptions& globals) {
    if (auto device = parsed_device(own)) return device;
    return parsed_device(globals.device);
}

}  // namespace orvik::cli
