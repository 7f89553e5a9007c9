#pragma once
// A HID layer for the agent's tests that wraps a simulated bus: each node is enumerated under the
// path of a real file (so that the node lock can be taken on it, by the agent and by the test),
// and chosen enumerations can be made to fail.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "orvik/hid/hid_backend.hpp"

namespace orvik::agent::test {

class FileNodeContext : public hid::HidContext {
public:
    FileNodeContext(std::unique_ptr<hid::HidContext> inner, std::filesystem::path folder, int* refreshes,
                    int* failing_from, int* failing_count)
        : inner_(std::move(inner)),
          folder_(std::move(folder)),
          refreshes_(refreshes),
          failing_from_(failing_from),
          failing_count_(failing_count) {
        rebuild();
    }

    // The file standing for the simulated node `path`.
    static std::filesystem::path file_of(const std::filesystem::path& folder, const std::string& path) {
        return folder / std::filesystem::path(path).filename();
    }

    std::expected<void, hid::BackendFailure> refresh() override {
        const int call = ++*refreshes_;
        if (call >= *failing_from_ && call < *failing_from_ + *failing_count_) {
            devices_.clear();
            return std::unexpected(hid::BackendFailure{"enumeration failed (test)"});
        }
        if (auto refreshed = inner_->refresh(); !refreshed) return refreshed;
        rebuild();
        return {};
    }
    const hid::Enumeration& devices() const override { return devices_; }
    std::expected<std::unique_ptr<hid::HidDevice>, hid::BackendFailure> open_path(const std::string& path) override {
        const auto found = real_.find(path);
        return inner_->open_path(found == real_.end() ? path : found->second);
    }

private:
    void rebuild() {
        devices_ = inner_->devices();
        for (hid::HidDeviceInfo& record : devices_) {
            const std::filesystem::path file = file_of(folder_, record.path);
            if (!std::filesystem::exists(file)) std::ofstream{file};
            real_[file.string()] = record.path;
            record.path = file.string();
        }
    }

    std::unique_ptr<hid::HidContext> inner_;
    std::filesystem::path folder_;
    int* refreshes_;
    int* failing_from_;
    int* failing_count_;
    hid::Enumeration devices_;
    std::map<std::string, std::string> real_;
};

// Holds the node lock on a file as another program would (its own open of the file).
class HeldLock {
public:
    explicit HeldLock(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return held_; }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        held_ = false;
    }

private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace orvik::agent::test
