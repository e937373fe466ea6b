/*
 * Checks that an error built from a message hands the same text back through its description,
 * what() and message(), also after a copy.
 */
#include "Model/ServiceError.hpp"

#include <gtest/gtest.h>

namespace ferrowin {
namespace {

TEST(ServiceError, DescriptionIsTheMessageExactly) {
    for (const std::string& message : {std::string(), std::string("Receiver disconnected"),
                                       std::string("Line one.\nWhat follows the line feed."),
                                       std::string("Invalid job transition: running → queued")}) {
        const ServiceError error(message);
        // ASSERT leaves the test here, so the dereference below never meets an empty optional.
        ASSERT_TRUE(error.errorDescription().has_value());
        EXPECT_EQ(*error.errorDescription(), message);
        EXPECT_EQ(error.what(), message);
        const ServiceError copy = error;
        EXPECT_EQ(copy.message(), message);
    }
}

} // namespace
} // namespace ferrowin
