#include "app.hpp"
#include "pages.hpp"
#include "ui.hpp"

namespace orvik::gui {

void show_performance_page(ConfiguratorApp& /*app*/) {}

}  // namespace orvik::gui
