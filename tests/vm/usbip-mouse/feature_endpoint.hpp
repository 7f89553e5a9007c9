#pragma once
// The control interface's 90-byte feature report, whichever bus carries it: a SET hands the
// request to the independent device model, a GET reads back what the mouse holds (the answer to
// the last request, zeros after a plug-in). Also remembers the last effect each lighting zone
// received, which the model itself keeps for one zone only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "orvik/sim/virtual_mouse.hpp"

namespace orvik::vmtest {

class FeatureEndpoint {
public:
    explicit FeatureEndpoint(sim::VirtualMouse& mouse) : mouse_(mouse) {}

    sim::VirtualMouse& mouse() { return mouse_; }
    const sim::VirtualMouse& mouse() const { return mouse_; }

    void set(std::span<const std::uint8_t, sim::REPORT_LEN> request);
    const sim::ReportBytes& get();
    // A fresh plug-in: the mouse holds no answer yet.
    void forget_answer() { last_answer_ = sim::ReportBytes{}; }

    // Since the mouse was created, across plug-ins.
    std::size_t sets() const { return sets_; }
    std::size_t gets() const { return gets_; }
    // Every request the mouse received, across plug-ins: its command class and id, and when.
    struct Received {
        std::uint8_t command_class = 0;
        std::uint8_t command_id = 0;
        std::chrono::steady_clock::time_point at;
    };
    const std::vector<Received>& received() const { return received_; }
    // Zone id -> the effect's argument bytes as the zone last received them.
    const std::map<std::uint8_t, std::vector<std::uint8_t>>& zone_effects() const { return zone_effects_; }

private:
    sim::VirtualMouse& mouse_;
    sim::ReportBytes last_answer_{};
    std::size_t sets_ = 0;
    std::size_t gets_ = 0;
    std::vector<Received> received_;
    std::map<std::uint8_t, std::vector<std::uint8_t>> zone_effects_;
};

}  // namespace orvik::vmtest
