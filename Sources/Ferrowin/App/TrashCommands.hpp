#pragma once
// Trash, deletion, put back, compress, extract and the link lookup, and the jobs
// bound to the selection that other families enqueue through them. One of the window's command
// families: it reaches the window only through its CommandContext.

#include "App/Actions.hpp"
#include "App/BrowserSelectionState.hpp"
#include "App/CommandContext.hpp"
#include "App/CompressionWindow.hpp"
#include "Model/Job.hpp"
#include "Runtime/Alive.hpp"
#include "Views/FileViews.hpp"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

class TrashCommands final {
public:
    explicit TrashCommands(CommandContext& context) : context_(context) {}

    // Trash, deletion, put back, compress, extract and the link lookup; validate answers
    // nothing for the commands that are not theirs.
    std::optional<bool> validate(Action action) const;
    bool perform(Action action);
    void trashFiles();
    void deleteFiles();
    void emptyTrash();
    void putBack();
    void compressFiles();
    void extractHere();
    void extract(const FileItem& archive, const std::string& destination,
                 std::optional<std::string> destinationIdentity);
    void showLinkTarget();
    CompressionWindow* compressionWindow() const { return compressionWindow_; }
    // The selected rows; none, after an error sheet, when one is not resident.
    std::optional<std::vector<FileItem>> selectedRows();
    // A job of the sources bound to the items; none, after an error sheet, when they do not bind.
    std::optional<Job> boundJob(OperationKind kind, const std::vector<FileItem>& items,
                                std::vector<std::string> sources);
    // A job of the selection's sources; none when there are none or, after an error sheet,
    // when they do not bind or the job is not one its helper takes.
    std::optional<Job> selectionJob(OperationKind kind, const std::string& destination = "");
    // Every row of a paged Trash listing, and the job that removes all of the listing.
    PagedFileSelection wholeTrashListing() const;
    std::optional<Job> emptyTrashJob();
    void confirm(Job job, const std::string& message, const std::string& informative,
                 const std::string& action);

private:
    CommandContext& context_;
    QPointer<CompressionWindow> compressionWindow_;
};

} // namespace ferrowin
