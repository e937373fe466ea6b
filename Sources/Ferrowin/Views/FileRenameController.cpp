/*
 * Runs one inline name edit at a time over the file views. A request enters through editName,
 * which parks it while the row cannot be edited or passes it to editResident; that finds the
 * name's rectangle in the outline, grid or table and hands it to begin, which creates the field.
 * From then on eventFilter turns keys and focus changes into renamed or endEditing, and a changed,
 * valid name leaves through the action receiver's renameItem. These steps share the field pointer,
 * the recorded path and item, and the ending_ flag, which keeps the focus changes of closing from
 * ending the edit twice.
 */
#include "Views/FileRenameController.hpp"

#include "Runtime/Checks.hpp"
#include "Views/ExpandableList.hpp"
#include "Views/FileItemText.hpp"
#include "Views/FileOutline.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/FileRowsModel.hpp"
#include "Views/FileViewDelegates.hpp"
#include "Views/FileViews.hpp"
#include "Views/OutlineModel.hpp"
#include "Views/PagedPresentation.hpp"

#include "Model/ConflictNames.hpp"
#include "Model/Localization.hpp"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace ferrowin {
namespace {

// The part of the name selected first: without its extension for a file, whole otherwise.
std::pair<int, int> renameSelectionRange(const FileItem& item) {
    const QString name = QString::fromStdString(item->name);
    const QString extension = QString::fromUtf8(ConflictNames::pathExtension(item->name));
    // Both lengths are taken from QStrings, so they count the UTF-16 units that setSelection
    // expects. With the extension "txt", "report.txt" gives 10 - 3 - 1 = 6, the last 1 being the
    // dot.
    const int stem = int(name.size()) - int(extension.size()) - 1;
    // A stem of 0 means nothing stands before the dot: ".txt" with the extension "txt" gives 4 - 3
    // - 1 = 0, and the whole name is selected.
    if (extension.isEmpty() || item->isDirectory || stem <= 0)
        return {0, int(name.size())};
    return {0, stem};
}

} // namespace

FileRenameController::FileRenameController(FileViews& view, asio::any_io_executor main,
                                           Clock& clock)
    : QObject(&view), view_(view), nameClick_(std::move(main), clock) {}

FileRenameController::~FileRenameController() {
    // The field and its refusal label are children of a view's viewport, not of this object, so
    // they have to be taken down here.
    dropField();
}

void FileRenameController::scheduleNameClick() {
    nameClick_.schedule(std::chrono::milliseconds(QApplication::doubleClickInterval()), [this] {
        // Checked when the delay runs out, not when it is scheduled: an edit may have begun in
        // between.
        if (editing())
            return;
        if (auto actions = view_.actionReceiver().lock())
            actions->renameSelection();
    });
}

void FileRenameController::cancelNameClick() {
    nameClick_.cancel();
}

QLineEdit* FileRenameController::inlineRenameField() const noexcept {
    return field_;
}

QLabel* FileRenameController::refusal() const noexcept {
    return refusal_;
}

bool FileRenameController::editing() const noexcept {
    // A read-only field counts as no edit. endEditing relies on this: it sets the flag before it
    // moves the focus, while the field still exists.
    return field_ && !field_->isReadOnly();
}

void FileRenameController::editName(const FileItem& item) {
    // Remembered first, so that the overload taking a path finds the item even when no row holds
    // it yet.
    pendingInlineRenameItem_ = item;
    editName(item->path);
}

void FileRenameController::editName(const std::string& path) {
    FERROWIN_CHECK_MAIN_THREAD();
    std::optional<FileItem> item;
    // The remembered item counts only for its own path; a request for another path reads the
    // resident row instead. With neither, the request is dropped.
    if (pendingInlineRenameItem_ && (*pendingInlineRenameItem_)->path == path)
        item = pendingInlineRenameItem_;
    else if (const auto row = view_.rowForPath(path))
        item = view_.residentItem(*row);
    if (!item)
        return;
    if (view_.isPaged()) {
        auto& paged = view_.pagedPresentation();
        // The views may ask again for the same path once its row is resident; the comparison
        // spares a second selection of what is already selected.
        if (view_.selection().desired() != std::set<std::string>{path})
            view_.selection().selectPaths({path});
        const auto row = view_.rowForPath(path);
        if (!row || !view_.residentItem(*row)) {
            // The row is looked up and, once resident, the paged presentation asks again.
            pendingInlineRename_ = path;
            pendingInlineRenameItem_ = item;
            paged.reveal(path);
            paged.resolvePagedPaths();
            return;
        }
    }
    editResident(path, *item);
}

// Answers true only when a field has been opened. False means either that the request was parked
// for the outline or that there is no row to edit.
bool FileRenameController::editResident(const std::string& path, const FileItem& item) {
    if (view_.widgets().outlineOnShow()) {
        auto& list = view_.outline().list();
        const auto node = list.node(path);
        // A missing row is worth waiting for only while the outline is rendering or child tasks
        // are still running; otherwise nothing would bring it and the request ends below.
        if (list.rendering() ||
            ((!node || !list.hasRow(*node)) && !list.children().tasks.empty())) {
            pendingInlineRename_ = path;
            pendingInlineRenameItem_ = item;
            list.deferInlineRename(path);
            return false;
        }
        if (!node || !list.hasRow(*node))
            return false;
        view_.selection().selectPaths({path});
        FileOutline& outline = *list.outline();
        const QModelIndex index =
            list.model()->indexOf(node.get()).siblingAtColumn(listColumnIndex("name"));
        if (!index.isValid())
            return false;
        // Scrolling comes before visualRect, which answers in viewport coordinates that a later
        // scroll would make stale.
        outline.scrollTo(index, QAbstractItemView::EnsureVisible);
        QRect area = outline.visualRect(index);
        // setLeft keeps the right edge, so the field narrows rather than moves: a left edge of 40
        // with icons 16 wide becomes 40 + 16 + 6 = 62.
        area.setLeft(area.left() + outline.iconSize().width() + 6);
        begin(outline, area, path, item);
        return true;
    }
    const auto row = view_.rowForPath(path);
    if (!row)
        return false;
    view_.selection().selectPaths({path});
    if (view_.widgets().mode() == ViewMode::grid) {
        FileCollection& grid = view_.widgets().grid();
        const QModelIndex index = grid.model()->index(int(*row), 0);
        if (!index.isValid())
            return false;
        grid.layoutNow();
        grid.scrollTo(index, QAbstractItemView::PositionAtCenter);
        // The field takes the name's line alone, without a frame, so that the caption below it
        // stays in sight.
        const bool caption = !index.data(FileRowsModel::captionRole).toString().isEmpty();
        const int line = grid.fontMetrics().height();
        const QRect name =
            GridItemLayout::of(grid.visualRect(index), grid.iconSize(), line, caption).name;
        begin(grid, name.adjusted(0, -1, 0, 1), path, item);
        return true;
    }
    FileTable& table = view_.widgets().table();
    const int column = listColumnIndex("name");
    const QModelIndex index = table.model()->index(int(*row), column);
    if (column < 0 || !index.isValid())
        return false;
    table.scrollTo(index, QAbstractItemView::EnsureVisible);
    QRect area = table.visualRect(index);
    area.setLeft(area.left() + table.iconSize().width() + 8);
    begin(table, area, path, item);
    return true;
}

void FileRenameController::begin(QAbstractItemView& view, const QRect& area,
                                 const std::string& path, const FileItem& item) {
    // A new edit replaces one still recorded; that one ends without a rename.
    dropField();
    // The `item` parameter refers to the copy made in editName, so clearing the pending one leaves
    // it intact. The pending path is not cleared here; that takes forgetPendingInlineRename or
    // cancelInlineEditing.
    pendingInlineRenameItem_.reset();
    inlineRenamePath_ = path;
    inlineRenameItem_ = item;
    // As a child of the viewport the field shares the coordinates of `area`, and it goes with the
    // view if that is destroyed; field_ is a QPointer and then turns null.
    auto* field = new QLineEdit(QString::fromStdString(item->name), view.viewport());
    field->setObjectName("inlineRenameField");
    field->setAccessibleName(QString::fromStdString(L("Name")));
    field->setLayoutDirection(Qt::LeftToRight);
    const bool inGrid =
        view_.widgets().mode() == ViewMode::grid && !view_.widgets().outlineOnShow();
    field->setFrame(!inGrid);
    field->setAlignment(inGrid ? Qt::AlignHCenter : Qt::AlignLeft);
    field->setGeometry(area);
    field->installEventFilter(this);
    // Set before the field is shown and focused, because eventFilter ignores events of any line
    // edit other than field_.
    field_ = field;
    // textEdited reports typing but not setText. The label is only hidden, so refuse can use it
    // again.
    connect(field, &QLineEdit::textEdited, this, [this] {
        if (refusal_)
            refusal_->hide();
    });
    field->show();
    field->raise();
    field->setFocus(Qt::OtherFocusReason);
    const auto [start, length] = renameSelectionRange(item);
    field->setSelection(start, length);
}

bool FileRenameController::eventFilter(QObject* watched, QEvent* event) {
    // A field being destroyed is no longer a line edit: it is not compared as one.
    const auto* field = qobject_cast<QLineEdit*>(watched);
    if (!field || field != field_)
        return false;
    // Keys typed into the name are the field's: the window's shortcuts (Return opens, Delete
    // trashes) never take them while it is edited.
    if (event->type() == QEvent::ShortcutOverride && editing()) {
        // Accepting the override makes Qt deliver the key to the field as an ordinary key press
        // instead of triggering a shortcut.
        event->accept();
        return true;
    }
    // Return ends here: passed on, it would reach the view under the field and open the item.
    if (event->type() == QEvent::KeyPress &&
        (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return ||
         static_cast<QKeyEvent*>(event)->key() == Qt::Key_Enter)) {
        // The key is consumed even when the name is refused and the field stays open.
        renamed(false);
        return true;
    }
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // The old name goes back and no job can follow.
        if (inlineRenameItem_)
            field_->setText(QString::fromStdString((*inlineRenameItem_)->name));
        inlineRenameItem_.reset();
        endEditing(true);
        return true;
    }
    // Closing the field moves the focus itself; without these two conditions that FocusOut would
    // enter renamed again.
    if (event->type() == QEvent::FocusOut && !ending_ && editing()) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // A menu or a popup taking the keyboard for a moment is no end of the edit.
        if (reason != Qt::PopupFocusReason && reason != Qt::MenuBarFocusReason)
            renamed(true);
    }
    return false;
}

void FileRenameController::renamed(bool focusLost) {
    FERROWIN_CHECK_MAIN_THREAD();
    if (!field_ || !inlineRenamePath_ || ending_)
        return;
    // Name, item and path are copied first, since endEditing clears the members and lets go of the
    // field.
    const std::string name = field_->text().toStdString();
    const auto item = inlineRenameItem_;
    const std::string path = *inlineRenamePath_;
    // Only a changed name is checked. Return on an untouched name just ends the edit, even if that
    // name would not pass the check.
    if (item && (*item)->path == path && name != (*item)->name &&
        !ConflictNames::validFilename(name)) {
        // The engine would refuse it: the user corrects the name; leaving the field gives up.
        if (!focusLost) {
            refuse(L(*ConflictNames::refusal(name)));
            return;
        }
        inlineRenameItem_.reset();
        endEditing(false);
        return;
    }
    inlineRenameItem_.reset();
    // The edit is over before the receiver hears of it, so renameItem runs with no field of this
    // edit left. When the focus was lost it is not pulled back from where the user went.
    endEditing(!focusLost);
    if (!item || (*item)->path != path || name == (*item)->name)
        return;
    // The receiver is held weakly: if it is gone, the edit ends without a rename.
    if (auto actions = view_.actionReceiver().lock())
        actions->renameItem(*item, name);
}

void FileRenameController::refuse(const std::string& sentence) {
    if (!refusal_) {
        refusal_ = new QLabel(field_->parentWidget());
        refusal_->setObjectName("inlineRenameRefusal");
        refusal_->setWordWrap(true);
        refusal_->setAutoFillBackground(true);
        refusal_->setFrameShape(QFrame::StyledPanel);
    }
    refusal_->setText(QString::fromStdString(sentence));
    const QRect area = field_->geometry();
    // The width is fixed before adjustSize so that the wrapped text gets its height for that
    // width. A field 90 wide gives a label of 220, one 300 wide a label of 300.
    refusal_->setFixedWidth(std::max(area.width(), 220));
    refusal_->adjustSize();
    // QRect's bottom is the last row inside: a field at 40 with height 20 ends at 59, so the label
    // starts at 61 and leaves one pixel free.
    refusal_->move(area.left(), area.bottom() + 2);
    refusal_->show();
    refusal_->raise();
    field_->setFocus(Qt::OtherFocusReason);
}

void FileRenameController::endEditing(bool restoreFocus) {
    if (ending_)
        return;
    ending_ = true;
    inlineRenamePath_.reset();
    inlineRenameItem_.reset();
    if (field_)
        field_->setReadOnly(true);
    if (restoreFocus && view_.window())
        view_.widgets().focus();
    dropField();
    // Lowered before the calls below, because they can begin another edit, which must be able to
    // end normally.
    ending_ = false;
    // The slot is emptied before update runs, so a listing parked again during that call is kept
    // rather than wiped afterwards.
    if (auto parked = std::exchange(deferredListing_, std::nullopt))
        view_.update(parked->first, parked->second);
    if (view_.outline().joined())
        view_.outline().list().inlineEditingEnded();
    if (view_.isPaged())
        view_.pagedPresentation().pagedRowsChanged();
    // Skipped when one of the calls above has opened a new edit.
    if (!editing())
        view_.selection().restoreVisible();
}

void FileRenameController::dropField() {
    if (refusal_)
        refusal_->deleteLater();
    refusal_.clear();
    if (!field_)
        return;
    QLineEdit* field = field_;
    // Cleared before hide, which can send a FocusOut: eventFilter then no longer recognises the
    // field. Deletion is deferred because this often runs inside the field's own event.
    field_.clear();
    field->removeEventFilter(this);
    field->disconnect(this);
    field->hide();
    field->deleteLater();
}

void FileRenameController::cancelInlineEditing() {
    inlineRenamePath_.reset();
    inlineRenameItem_.reset();
    pendingInlineRenameItem_.reset();
    pendingInlineRename_.reset();
    // Unlike endEditing, this throws the parked listing away instead of showing it.
    deferredListing_.reset();
    // Read before dropField, since hiding the field takes its focus.
    const bool hadFocus = field_ && field_->hasFocus();
    ending_ = true;
    dropField();
    ending_ = false;
    if (hadFocus && view_.window())
        view_.widgets().focus();
}

bool FileRenameController::postponeListing(const ListingSnapshot& snapshot,
                                           const std::set<std::string>& selection) {
    // On false the listing is not kept, and showing it remains the caller's task.
    if (!editing())
        return false;
    deferredListing_ = std::pair{snapshot, selection};
    return true;
}

} // namespace ferrowin
