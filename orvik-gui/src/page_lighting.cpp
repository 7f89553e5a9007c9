#include "app.hpp"
#include "pages.hpp"
#include "ui.hpp"

namespace orvik::gui {

void show_lighting_page(ConfiguratorApp& /*app*/) {}

}  // namespace orvik::gui
