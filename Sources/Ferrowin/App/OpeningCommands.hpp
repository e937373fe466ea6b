#pragma once
// Opening: into the active tab, background tabs, new windows, default applications
// and a chosen application; the preview window of the selection. One of the window's command
// families: it reaches the window only through its CommandContext.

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

class ApplicationsMenu;
class PreviewWindow;

class OpeningCommands final {
public:
    explicit OpeningCommands(CommandContext& context) : context_(context) {}

    // Opening: into the active tab, background tabs, new windows, default applications and a
    // chosen application; the preview window of the selection.
    void openSelection();
    void openFile(const std::string& path);
    void openLink(const std::string& link);
    // The selection's folders, prepared or resident; in the tab's sort order when `sorted`.
    std::vector<std::string> selectedFolderPaths(bool sorted) const;
    const std::set<std::string>& commandPaths() const;
    void openInTab(const FileItem& item);
    void openNewTab();
    void openNewWindow();
    void showItemLocation();
    void revealItem(const FileItem& item);
    void launchFiles(const std::vector<std::string>& paths, const std::string& application);
    void openWith(const std::string& application);
    void otherApp();
    // No application is set for the file's type: an alert that offers to choose one.
    void offerApplications(const std::string& path);
    void chooseApplication(std::vector<std::string> paths);
    void populateApplicationsMenu(QMenu* menu, const SelectionMenuPresentation& facts);
    void previewSelection();
    PreviewWindow* previewWindow() const;
    // The command families' rows of the validation and their actions; none for another's.
    std::optional<bool> validate(Action action) const;
    bool perform(Action action);

private:
    CommandContext& context_;
    std::shared_ptr<ApplicationsMenu> applicationsMenu_;
    QPointer<PreviewWindow> previewWindow_;
};

} // namespace ferrowin
