#include "agent/restore.hpp"

namespace orvik::agent {

Restorer remembered_settings_restorer() {
    return [](const hid::Device&, std::ostream&) {};
}

}  // namespace orvik::agent
