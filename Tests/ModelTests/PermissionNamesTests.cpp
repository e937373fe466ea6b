/*
 * Checks the nine-character permission text made from a mode number and the device:inode text that
 * identifies a file.
 */
#include "Model/PermissionNames.hpp"

#include <gtest/gtest.h>

namespace ferrowin {
namespace {

TEST(PermissionNames, SymbolicTextMarksSetIdAndStickyBitsWithAndWithoutExecute) {
    // A special bit replaces the execute letter, in lower case if execute is set and in capitals
    // if not: 04755 gives "rws", 04644 gives "rwS". File type bits, as in 0100644, are ignored.
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0755, "rwxr-xr-x"},  {0, "---------"},       {04755, "rwsr-xr-x"}, {04644, "rwSr--r--"},
        {02750, "rwxr-s---"}, {02740, "rwxr-S---"},   {01777, "rwxrwxrwt"}, {01776, "rwxrwxrwT"},
        {07000, "--S--S--T"}, {0100644, "rw-r--r--"},
    };
    for (const auto& [mode, text] : cases)
        EXPECT_EQ(PermissionNames::symbolic(mode), text) << std::oct << mode;
}

TEST(PermissionNames, IdentityIsDeviceAndInodeWithoutType) {
    struct stat status {};
    status.st_dev = 16777232;
    status.st_ino = 12345;
    status.st_mode = S_IFDIR | 0755;
    EXPECT_EQ(PermissionNames::identity(status), "16777232:12345");
}

} // namespace
} // namespace ferrowin
