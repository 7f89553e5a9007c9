#include "feature_endpoint.hpp"

namespace orvik::vmtest {

void FeatureEndpoint::set(std::span<const std::uint8_t, sim::REPORT_LEN> request) {
    ++sets_;
    // The report proper: status, transaction id, sequence (2), protocol type, size, class, id.
    received_.push_back({request[6], request[7], std::chrono::steady_clock::now()});
    // The model stores the bytes of the last accepted effect write; their second byte is the
    // zone. A change means this request was such a write (identical bytes name the same zone,
    // which then holds them already).
    const std::vector<std::uint8_t> before = mouse_.state().effect;
    last_answer_ = mouse_.handle(request);
    const auto& after = mouse_.state().effect;
    if (after.size() >= 2 && after != before) zone_effects_[after[1]] = after;
}

const sim::ReportBytes& FeatureEndpoint::get() {
    ++gets_;
    return last_answer_;
}

}  // namespace orvik::vmtest
