// Fails every test of a program that finds no localized tables beside it: its texts would show
// raw keys, and a comparison with the same empty table could not fail.
#include "Model/Localization.hpp"

#include <gtest/gtest.h>

namespace {

class LocalizedTablesCheck final : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_FALSE(ferrowin::Localization::bundle().strings().empty())
            << "No localized tables beside this program: the build copies "
            << ferrowin::Localization::coreBundleName << " next to every test program.";
    }
};

[[maybe_unused]] ::testing::Environment* const localizedTablesCheck =
    ::testing::AddGlobalTestEnvironment(new LocalizedTablesCheck);

} // namespace
