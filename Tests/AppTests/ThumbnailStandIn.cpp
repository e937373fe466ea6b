// Stands in for the thumbnail helper in the application tests' own bundle, whose launch
// policy, like a complete bundle's, names one: it serves nothing.
#include "Platform/CodeIdentity/CodeSignature.hpp"

#include <cstdio>

int main() {
    // Keeps the signature block the signer fills in.
    std::fputs(ferrowin::platform::ownCodeSignature() ? "" : "unsigned: ", stderr);
    std::fputs("This test bundle has no thumbnail helper.\n", stderr);
    return 1;
}
