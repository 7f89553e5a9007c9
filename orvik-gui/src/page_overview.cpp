// The Overview page: the connected mouse's values as a two-column table, then the footer.

#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "app.hpp"
#include "build_info.hpp"
#include "pages.hpp"
#include "profile_row.hpp"
#include "settings_section.hpp"
#include "ui.hpp"

namespace orvik::gui {

void show_overview_page(ConfiguratorApp& app) {
    const DeviceSnapshot& s = app.snapshot;
    // Each row pairs a label with its text; DPI is shown as "X x Y", so dpi_x 800 and dpi_y 1600
    // read "800 x 1600".
    const std::array<std::pair<const char*, std::string>, 6> rows{{
        {"Device", s.model_name},
        {"Firmware", s.firmware},
        {"Serial", s.serial},
        {"DPI", fmt::format("{} x {}", s.dpi_x, s.dpi_y)},
        {"Polling rate", fmt::format("{} Hz", s.polling_rate)},
        {"Brightness", fmt::format("{}", s.brightness)},
    }};

    {
        // The enclosing block ends the grid's lifetime before the footer is drawn.
        ui::Grid grid("overview_grid", 12, 6);
        for (const auto& [name, value] : rows) {
            ui::label(name);
            grid.next_column();
            ui::label(value);
            grid.end_row();
        }
    }

    ui::space(16);
    ui::separator();
    ui::space(8);
    ui::label(fmt::format("orvik-gui {}", version_text()));

    draw_settings_section(app);
    // The profile row needs an open handle; without one, only the settings section follows the
    // footer.
    if (app.device_handle) draw_profile_row(app);
}

}  // namespace orvik::gui
