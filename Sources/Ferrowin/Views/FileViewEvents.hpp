#pragma once
// What the file views tell their window of their own state, beside the gestures of
// FileViewActions: the rows on show changed, a read of the listing failed, the user rearranged
// the list's columns; and the one thing they ask of it. The views hold it weakly: without one
// they tell no one, and a paged selection keeps the paths its listing no longer has.

#include <string>
#include <vector>

namespace ferrowin {

class FileViewEvents {
public:
    virtual ~FileViewEvents() = default;

    // The rows on show changed: paged rows arrived, or an opened folder's listing changed.
    virtual void presentationChanged() = 0;
    // A read of the listing or of its page source failed, with the text to show.
    virtual void listingFailed(const std::string& message) = 0;
    // The user moved or resized a column: the shown column keys in their order.
    virtual void columnsChanged(const std::vector<std::string>& columns) = 0;
    // Whether a paged selection may drop the paths its listing no longer has (not while the
    // listing still loads).
    virtual bool mayPrunePagedSelection() const = 0;
};

} // namespace ferrowin
