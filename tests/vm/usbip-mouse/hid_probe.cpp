// orvik-hid-probe: one exchange with a hidraw node through the library's real hidapi backend,
// printing the HID layer's own failure texts and how the library classifies them.
//
//   orvik-hid-probe PATH [--txn 0xNN] [--go-file FILE]
//   orvik-hid-probe --list
//
// Sends a firmware query (class 0x00, command 0x81) and reads the answer. With --go-file it
// opens the node, prints "open: ok", and waits for FILE to exist before sending, so that a test
// can unplug the mouse in between. Output, one line per step:
//   open: ok | open: failed: TEXT => KIND
//   send: ok N | send: failed: TEXT => KIND
//   read: ok N | read: failed: TEXT => KIND
// Exit status 0 when every step worked, 1 otherwise, 2 for a usage error.
// --list prints the enumeration as the library gets it, one "VID:PID interface PATH" per record.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "orvik/hid/error.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/transport.hpp"

namespace {

const char* kind_name(orvik::hid::ErrorKind kind) {
    using K = orvik::hid::ErrorKind;
    switch (kind) {
        case K::Backend: return "Backend";
        case K::PermissionDenied: return "PermissionDenied";
        case K::Disconnected: return "Disconnected";
        case K::DeviceNotFound: return "DeviceNotFound";
        case K::UnsupportedDevice: return "UnsupportedDevice";
        case K::ShortRead: return "ShortRead";
        case K::ResponseMismatch: return "ResponseMismatch";
        case K::CommandFailed: return "CommandFailed";
        case K::CommandTimedOut: return "CommandTimedOut";
        case K::CommandNotSupported: return "CommandNotSupported";
        case K::UnknownStatus: return "UnknownStatus";
        case K::InvalidArgument: return "InvalidArgument";
    }
    return "?";
}

int failed(const char* step, const orvik::hid::BackendFailure& failure) {
    const auto error = orvik::hid::classify_backend_failure(failure);
    std::printf("%s: failed: %s => %s\n", step, failure.text.c_str(), kind_name(error.kind()));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: orvik-hid-probe PATH [--txn 0xNN] [--go-file FILE]\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    if (path == "--list") {
        auto context = orvik::hid::open_hidapi_context();
        if (!context) return failed("init", context.error());
        for (const auto& d : (*context)->devices())
            std::printf("%04x:%04x %d %s\n", d.vendor_id, d.product_id, d.interface_number, d.path.c_str());
        return 0;
    }
    unsigned long txn = 0xff;
    std::string go_file;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--txn") txn = std::stoul(argv[i + 1], nullptr, 0);
        else if (opt == "--go-file") go_file = argv[i + 1];
        else {
            std::fprintf(stderr, "orvik-hid-probe: unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    auto context = orvik::hid::open_hidapi_context();
    if (!context) return failed("init", context.error());
    auto device = (*context)->open_path(path);
    if (!device) return failed("open", device.error());
    std::printf("open: ok\n");

    if (!go_file.empty()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(go_file)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                std::printf("go: timed out waiting for %s\n", go_file.c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const auto request = orvik::hid::make_request(static_cast<std::uint8_t>(txn), 0x00, 0x81, 0x02);
    const auto buffer = orvik::hid::encode_report(request);
    auto sent = (*device)->send_feature_report(buffer);
    if (!sent) return failed("send", sent.error());
    std::printf("send: ok %zu\n", *sent);

    std::this_thread::sleep_for(std::chrono::microseconds(800));
    orvik::hid::ReportBuffer answer{};
    auto got = (*device)->get_feature_report(answer);
    if (!got) return failed("read", got.error());
    std::printf("read: ok %zu\n", *got);
    return 0;
}
