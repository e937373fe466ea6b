#pragma once
// Identity strings of the core records; made by the platform's one set of functions, so that an
// identity written anywhere compares equal as a whole string.

#include "Platform/FileSystem/ItemStrings.hpp"

namespace ferrowin {

using platform::deviceNumber;
using platform::deviceOf;
using platform::deviceText;
using platform::entryIdentityString;
using platform::folderIdentityString;
using platform::folderTypeBits;
using platform::identityString;

} // namespace ferrowin
