#pragma once
// The checks of the window's selections that came from outside, made on first use,
// and their status. One of the window's command families: it reaches the window only
// through its CommandContext.

#include "App/Actions.hpp"
#include "App/BrowserSelectionState.hpp"
#include "App/CommandContext.hpp"
#include "App/ExternalSelectionPreparer.hpp"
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

class ExternalCommands final {
public:
    explicit ExternalCommands(CommandContext& context) : context_(context) {}

    // Hands a job whose sources came from outside to the check that binds them.
    bool prepare(Job job);
    // The checks of this window's outside selections, made on first use, and their status.
    ExternalSelectionPreparer& preparer();
    void updateStatus();
    void cancel();
    // The window closes or the application quits: no check of it delivers any more.
    void close();

private:
    CommandContext& context_;
    std::unique_ptr<ExternalSelectionPreparer> preparer_;
};

} // namespace ferrowin
