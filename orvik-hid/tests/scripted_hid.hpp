#pragma once
// A HID device that answers from a script, for exchanges the simulated mouse cannot express.

#include <chrono>
#include <deque>
#include <vector>

#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/transport.hpp"

namespace orvik::hid::testing {

struct ScriptedHid final : HidDevice {
    struct Answer {
        std::vector<std::uint8_t> bytes;  // copied to the start of the buffer; its size is the count read
        std::optional<BackendFailure> failure;
    };

    std::vector<ReportBuffer> sent;
    std::optional<BackendFailure> send_failure;
    std::optional<std::size_t> short_write;
    std::deque<Answer> answers;
    int reads = 0;
    std::chrono::steady_clock::time_point sent_at, read_at;

    std::expected<std::size_t, BackendFailure> send_feature_report(std::span<const std::uint8_t> data) override {
        sent_at = std::chrono::steady_clock::now();
        if (send_failure) return std::unexpected(*send_failure);
        ReportBuffer copy{};
        std::copy(data.begin(), data.end(), copy.begin());
        sent.push_back(copy);
        return short_write.value_or(data.size());
    }

    std::expected<std::size_t, BackendFailure> get_feature_report(std::span<std::uint8_t> buffer) override {
        read_at = std::chrono::steady_clock::now();
        ++reads;
        Answer a = answers.front();
        answers.pop_front();
        if (a.failure) return std::unexpected(*a.failure);
        std::copy(a.bytes.begin(), a.bytes.end(), buffer.begin());
        return a.bytes.size();
    }

    // The answer to `request` as a device lays it out: 91 bytes with the report id, or 90 without.
    void answer_with(const Report& report, bool with_report_id = true) {
        ReportBuffer b = encode_report(report);
        Answer a;
        a.bytes.assign(b.begin() + (with_report_id ? 0 : 1), b.end());
        answers.push_back(std::move(a));
    }
};

// The request echoed back with a status, as a device answers.
inline Report echo(Report request, std::uint8_t status) {
    request.status = status;
    return request;
}

}  // namespace orvik::hid::testing
