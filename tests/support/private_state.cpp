// Every test of a suite that links this file notes effects in a scratch state folder, never in the user's own,
// and starts with it empty: an effect one test sent is not in the next one's files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "scratch.hpp"

namespace {

class Emptier : public ::testing::EmptyTestEventListener {
public:
    explicit Emptier(std::filesystem::path folder) : folder_(std::move(folder)) {}
    void OnTestStart(const ::testing::TestInfo&) override {
        std::error_code ec;
        std::filesystem::remove_all(folder_ / "orvik", ec);
    }

private:
    std::filesystem::path folder_;
};

class PrivateState : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("XDG_STATE_HOME", folder_.path().c_str(), 1);
        ::testing::UnitTest::GetInstance()->listeners().Append(new Emptier(folder_.path()));
    }

private:
    orvik::test::ScratchDir folder_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new PrivateState);

}  // namespace
