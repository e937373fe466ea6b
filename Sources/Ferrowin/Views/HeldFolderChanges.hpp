#pragma once
// What the expandable list holds back while a name is edited inline: the newest listing of
// each opened folder that arrived meanwhile, and the folders whose rows are to be drawn again.
// They are applied when the editing ends, and only if the list is still in the generation it was
// in when the first was held. Main thread only.

#include "Codec/Uuid.hpp"
#include "Listing/ListingSnapshot.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace ferrowin {

class HeldFolderChanges final {
public:
    struct Listing {
        ListingSnapshot snapshot;
        Uuid token;
        bool complete = false;
    };
    struct Held {
        std::map<std::string, Listing> listings;
        std::set<std::string> reloads;
    };

    // A folder's listing, held in the list's `generation`. An older one than held keeps the
    // held one; the held listing is complete once either was.
    void holdListing(const std::string& path, const ListingSnapshot& snapshot, Uuid token,
                     bool complete, Uuid generation);
    void holdReload(const std::string& path, Uuid generation);
    // Forgets what is held at or below the folder (it was closed).
    void forgetBelow(const std::string& folder);
    void clear();
    // What is held when it was held in `generation`, else nothing; either way it is forgotten.
    std::optional<Held> take(Uuid generation);

private:
    void noteGeneration(Uuid generation);

    Held held_;
    std::optional<Uuid> generation_;
};

} // namespace ferrowin
