#pragma once
// File ▸ Properties of the selection, of the breadcrumb's and sidebar's item, and of
// the items another application names. One of the window's command families: it reaches the window
// only through its CommandContext.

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

class PropertiesWindow;

class PropertiesCommands final {
public:
    explicit PropertiesCommands(CommandContext& context) : context_(context) {}

    // Properties: File ▸ Properties of the selection, the breadcrumb's and sidebar's item, and
    // the items another application names; validate answers nothing for other commands.
    std::optional<bool> validate(Action action) const;
    bool perform(Action action);
    void showProperties();
    void showPropertiesOf(const std::vector<FileItem>& items);
    void showItemProperties(std::vector<std::string> paths);
    // The open Properties windows, oldest first.
    std::vector<PropertiesWindow*> propertiesWindows() const;
    void propertiesOperationsChanged();
    void lookupProperties(const std::string& path);
    void openProperties(PropertiesWindow* window);

private:
    CommandContext& context_;
    std::vector<QPointer<PropertiesWindow>> propertiesWindows_;
};

} // namespace ferrowin
