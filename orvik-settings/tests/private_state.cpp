// Every test of this program notes effects in a scratch state folder, never in the user's own.

#include <gtest/gtest.h>

#include <cstdlib>

#include "scratch_folder.hpp"

namespace {

class PrivateState : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("XDG_STATE_HOME", folder_.path().c_str(), 1); }

private:
    orvik::settings::test::ScratchFolder folder_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new PrivateState);

}  // namespace
