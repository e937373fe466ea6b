/*
 * Turns an operation kind or a job state into its localized title by using the enumerator's value
 * as an index into a table of keys.
 */
#include "Model/OperationTitles.hpp"

#include "Model/Localization.hpp"

#include <array>

namespace ferrowin {

std::string title(OperationKind kind) {
    // The order must follow the declaration of OperationKind: trash has the value 4 and so picks
    // "Move to Trash". An enumerator added without its key here would index past the end or shift
    // later titles.
    static constexpr std::array<std::string_view, 14> keys{"Copy",
                                                           "Move",
                                                           "Rename",
                                                           "Renaming items",
                                                           "Move to Trash",
                                                           "Delete Permanently",
                                                           "New Folder",
                                                           "New Empty File",
                                                           "Creating folder with selection",
                                                           "Compress",
                                                           "Extract",
                                                           "Put Back",
                                                           "Changing permissions",
                                                           "Creating links"};
    return L(keys[static_cast<std::size_t>(kind)]);
}

std::string title(JobState state) {
    static constexpr std::array<std::string_view, 7> keys{
        "Queued", "Running", "Paused", "Conflict", "Completed", "Failed", "Cancelled"};
    // The key goes through L on every call, so nothing localized is kept here.
    return L(keys[static_cast<std::size_t>(state)]);
}

} // namespace ferrowin
