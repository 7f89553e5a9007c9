#pragma once
// What the pages show around their Apply buttons: a highlight while the section holds changes the
// mouse has not got yet, and "Applied" for a moment after a success.

#include <functional>
#include <string_view>

namespace orvik::gui {

struct ConfiguratorApp;

// At each connection: every section starts clean, from what was read (or, where nothing was read,
// from its edit values), and an "Applied" of the previous connection is dropped.
void remember_connected_values(ConfiguratorApp& app);

// An Apply button, highlighted while `pending`. A click with a mouse open runs `apply`, which
// sends the section's command(s) and tells whether they succeeded; a success puts "Applied" beside
// the button for APPLIED_NOTE_TIME, and asks for the redraw that takes it away.
void apply_button(ConfiguratorApp& app, std::string_view label, bool pending, const std::function<bool()>& apply);

}  // namespace orvik::gui
