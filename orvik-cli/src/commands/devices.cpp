// `orvik devices`: the supported mice that are plugged in, and whether they can be opened.

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

#include <fmt/format.h>

#include "commands.hpp"
#include "format.hpp"
#include "json_output.hpp"
#include "mouse.hpp"
#include "command_line.hpp"

namespace orvik::cli {

namespace {

// "interface 0"; a Bluetooth node has no interface number (hidapi reports -1).
std::string interface_text(const hid::HidDeviceInfo& node) {
    if (node.bus == hid::HidBus::Bluetooth) return "Bluetooth";
    return fmt::format("interface {}", node.interface_number);
}

// Two passes: the first finds the widest name, interface text and printable path, the second pads
// each column to them; names "A" and "Abc" give width 3, so "A" prints as "A  ".
std::string present_text(const std::vector<PresentMouse>& mice) {
    std::size_t name_width = 0;
    std::size_t interface_width = 0;
    std::size_t path_width = 0;
    for (const PresentMouse& m : mice) {
        name_width = std::max(name_width, m.model->name.size());
        interface_width = std::max(interface_width, interface_text(m.node).size());
        path_width = std::max(path_width, printable(m.node.path).size());
    }
    std::string out;
    for (const PresentMouse& m : mice) {
        // A mouse that is present but cannot be opened is still listed, with the error's printable
        // message in place of "ok".
        std::string status = m.open_error ? fmt::format("cannot open: {}", printable(m.open_error->message())) : "ok";
        out += fmt::format("{:<{}}  {}  {:<{}}  {:<{}}  {}\n", m.model->name, name_width, vid_pid_of(*m.model),
                           interface_text(m.node), interface_width, printable(m.node.path), path_width, status);
    }
    return out;
}

std::string present_json(const std::vector<PresentMouse>& mice) {
    Json list = Json::array();
    for (const PresentMouse& m : mice) {
        // The JSON carries the raw interface_number, so a Bluetooth node shows -1 here where the
        // text says "Bluetooth"; "error" is null for a node that opened.
        list.push_back({
            {"model", json_text(m.model->name)},
            {"vid_pid", vid_pid_of(*m.model)},
            {"interface", m.node.interface_number},
            {"path", json_text(m.node.path)},
            {"accessible", !m.open_error.has_value()},
            {"error", m.open_error ? json_text(m.open_error->message()) : Json(nullptr)},
        });
    }
    return json_document(list);
}

class DevicesCommand : public Command {
public:
    bool json = false;

    int run(Session& session) override {
        auto context = session.open_context();
        // Without a HID context nothing can be listed; this is the command's only non-zero exit.
        if (!context) return EXIT_DEVICE_OR_SYSTEM;
        std::vector<PresentMouse> mice = list_present_mice(*context);
        // --json always prints a document, an empty array when no mouse is found, while text mode
        // writes its no-mouse note to the error stream; both exit EXIT_OK.
        if (json) {
            session.out() << present_json(mice);
        } else if (mice.empty()) {
            session.err() << "no supported Norvel mouse found\n";
        } else {
            session.out() << present_text(mice);
        }
        return EXIT_OK;
    }
};

}  // namespace

void add_devices_command(Parser& parser) {
    auto command = std::make_shared<DevicesCommand>();
    CLI::App* app =
        parser.add(parser.app(), "devices", "List the supported mice that are plugged in", command);
    app->add_flag("--json", command->json, "Print JSON");
}

}  // namespace orvik::cli
