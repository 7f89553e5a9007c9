// Every test of this program notes effects in a scratch state folder, never in the user's own.

#include <gtest/gtest.h>

#include <cstdlib>

#include "cli_fixture.hpp"

namespace {

class PrivateState : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("XDG_STATE_HOME", folder_.path().c_str(), 1); }

private:
    orvik::cli::test::ScratchDir folder_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new PrivateState);

}  // namespace
