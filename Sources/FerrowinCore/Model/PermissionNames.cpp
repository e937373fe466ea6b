/*
 * Renders mode bits as permission text and passes item identities on to identityString.
 */
#include "Model/PermissionNames.hpp"

#include "Model/Identity.hpp"

namespace ferrowin::PermissionNames {

std::string symbolic(std::uint16_t mode) {
    static constexpr char letters[] = "rwxrwxrwx";
    std::string text(9, '-');
    for (int i = 0; i < 9; ++i)
        if (mode & (0400 >> i))
            text[i] = letters[i];
    // Runs after the nine letters are set, because the execute letter already there decides the
    // case: 04755 gives "rwsr-xr-x", 01644 gives "rw-r--r-T".
    const auto special = [&](std::uint16_t bit, int position, char set, char unset) {
        if (mode & bit)
            text[position] = text[position] == '-' ? unset : set;
    };
    special(04000, 2, 's', 'S');
    special(02000, 5, 's', 'S');
    special(01000, 8, 't', 'T');
    return text;
}

std::string identity(const struct stat& status) {
    return identityString(status);
}

std::string identity(const struct statx& status) {
    return identityString(status);
}

} // namespace ferrowin::PermissionNames
