#pragma once
// Files copied and cut to the clipboard, pasted as copies, moves or links, and
// copied names. One of the window's command families: it reaches the window only
// through its CommandContext.

#include "App/Actions.hpp"
#include "App/BrowserSelectionState.hpp"
#include "App/CommandContext.hpp"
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

class ClipboardCommands final {
public:
    explicit ClipboardCommands(CommandContext& context) : context_(context) {}

    // The clipboard: files copied and cut, pasted as copies, moves or links, and copied texts.
    void cutOrCopy(bool cut);
    void pasteFiles();
    void pasteIntoFolder();
    void paste(const std::string& folder);
    void pasteLinks();
    void createLinks();
    bool enqueueClipboard(OperationKind kind, std::vector<std::string> sources,
                          const std::string& destination, std::optional<std::int64_t> changeCount);
    // The identity to bind as the destination of a job creating items in the folder; throws
    // when its details are not ready.
    std::string clipboardDestinationBinding(const std::string& folder) const;
    bool canPasteLinks() const;
    void copyNames(ListingActionProjection projection, std::string (*name)(const FileItem&));
    std::optional<bool> validate(Action action) const;
    bool perform(Action action);
    void writeClipboardText(const std::vector<std::string>& lines);

private:
    CommandContext& context_;
};

} // namespace ferrowin
