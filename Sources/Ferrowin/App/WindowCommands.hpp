#pragma once
// The commands of one browser window: its ten command families and the window's own actions
// (tabs, navigation, view), validated and performed by typed action through one table. The
// item context menu of the file area is built here from the same actions.

#include "App/Actions.hpp"

#include <memory>
#include <optional>

class QMenu;

namespace ferrowin {

class BatchRenameCommands;
class ClipboardCommands;
class CommandContext;
class CreationCommands;
class DropCommands;
class ExternalCommands;
class OpeningCommands;
class PropertiesCommands;
class SelectionCommands;
class TransferCommands;
class TrashCommands;
struct SelectionMenuPresentation;

class WindowCommands final {
public:
    explicit WindowCommands(CommandContext& context);
    ~WindowCommands();

    // Whether the action can run now, and running it; every family answers for its own.
    bool validate(Action action) const;
    void perform(Action action);

    ClipboardCommands& clipboard() const noexcept { return *clipboard_; }
    CreationCommands& creation() const noexcept { return *creation_; }
    TransferCommands& transfers() const noexcept { return *transfers_; }
    TrashCommands& trash() const noexcept { return *trash_; }
    PropertiesCommands& properties() const noexcept { return *properties_; }
    BatchRenameCommands& batchRename() const noexcept { return *batchRename_; }
    SelectionCommands& selection() const noexcept { return *selection_; }
    OpeningCommands& opening() const noexcept { return *opening_; }
    DropCommands& drops() const noexcept { return *drops_; }
    ExternalCommands& external() const noexcept { return *external_; }

    // The item context menu of the file area, deleted once it closes, and its items for facts.
    QMenu* contextMenu();
    void populateContextMenu(QMenu& menu, const SelectionMenuPresentation& facts);
    // The same menu filled again from the current facts, once a paged summary arrived.
    void refillContextMenu(QMenu& menu);

private:
    CommandContext& context_;
    std::unique_ptr<ClipboardCommands> clipboard_;
    std::unique_ptr<CreationCommands> creation_;
    std::unique_ptr<TransferCommands> transfers_;
    std::unique_ptr<TrashCommands> trash_;
    std::unique_ptr<PropertiesCommands> properties_;
    std::unique_ptr<BatchRenameCommands> batchRename_;
    std::unique_ptr<SelectionCommands> selection_;
    std::unique_ptr<OpeningCommands> opening_;
    std::unique_ptr<DropCommands> drops_;
    std::unique_ptr<ExternalCommands> external_;
};

} // namespace ferrowin
