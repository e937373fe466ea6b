#pragma once
// Duplicate: a copy job of the selected items into the folder that holds them, marked so that
// the transfer engine names every copy with `proposedName`.

#include "Model/ConflictNames.hpp"
#include "Model/FileItem.hpp"
#include "Model/Job.hpp"
#include "Model/Location.hpp"
#include "Text/ProposedNames.hpp"

#include <string>
#include <vector>

namespace ferrowin::DuplicateSelection {

// From the listing's items and the selected paths (ascending).
Job job(const std::vector<FileItem>& items, const std::vector<std::string>& paths,
        const Location& location);
// From a prepared selection that already carries its bindings.
Job job(const std::vector<std::string>& paths, const Location& location,
        const IdentityMap& identities, const IdentityMap& parents);
// The free name for a copy; compound archive extensions ("tar.gz", …) stay whole.
std::string proposedName(std::string_view name, bool directory,
                         const ConflictNames::ExistsTest& exists);

} // namespace ferrowin::DuplicateSelection
