#pragma once
// Copy To, Move To and Extract To, through the destination chooser. One of the window's command
// families: it reaches the window only through its CommandContext.

#include "App/Actions.hpp"
#include "App/BrowserSelectionState.hpp"
#include "App/CommandContext.hpp"
#include "App/DestinationChooser.hpp"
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

class TransferCommands final {
public:
    explicit TransferCommands(CommandContext& context) : context_(context) {}

    // Copy To, Move To and Extract To, through the destination chooser.
    std::optional<bool> validate(Action action) const;
    bool perform(Action action);
    void chooseTransferDestination(bool move);
    Job transferJob(bool move);
    void chooseDestination(const std::string& prompt, const std::string& message,
                           std::function<void(FolderSelection)> completion);
    void extractTo();
    DestinationChooser* destinationChooser() const { return destinationChooser_; }

private:
    CommandContext& context_;
    QPointer<DestinationChooser> destinationChooser_;
    Uuid destinationChooserGeneration_ = Uuid::random();
};

} // namespace ferrowin
