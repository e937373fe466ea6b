#pragma once
// Creating, renaming, duplicating and grouping items: new folders and empty files
// under a free name, renames in place or in a sheet, duplicates and a new folder with the
// selection. One of the window's command families: it reaches the window only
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

class CreationCommands final {
public:
    explicit CreationCommands(CommandContext& context) : context_(context) {}

    // The menu state of these commands (none for any other action), and performing one (false for
    // any other).
    std::optional<bool> validate(Action action) const;
    bool perform(Action action);
    void renameSelection();
    void createFolder();
    void createEmptyFile();
    void createFolderWithSelection();
    void duplicateItems();
    // The jobs of those commands, bound to what the window shows; they throw what cannot be.
    Job renameJob(const FileItem& item, const std::string& name) const;
    Job newFolderJob() const;
    Job newEmptyFileJob() const;
    Job duplicateJob() const;
    Job groupJob() const;
    bool canGroupSelection() const;
    bool canDuplicateItems() const;
    bool canCreateEmptyFile() const;
    // A name free in the listed folder for a new item, at once for a resident listing and from
    // the page source for a paged one; the completion runs only for a proposal still current.
    void askCreationName(Job job, const std::string& base, bool directory, std::string title);
    void suggestCreationName(const std::string& base, const std::string& folder, bool directory,
                             std::function<void(BrowserWindow&, std::string)> completion);
    // The selected items the window knows the rows of; none when one of them is not known.
    std::optional<std::vector<FileItem>> creationItems() const;
    // The selection's facts for the menus, resident or from the page source.
    std::optional<SelectionMenuSummary> creationSummary() const;
    const ListingOperationSelection* preparedOperation() const;
    void enqueueFromCommand(Job job);

private:
    CommandContext& context_;
};

} // namespace ferrowin
