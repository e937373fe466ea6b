// The search field: opening it, type to search, the debounced load after typing, Escape and
// Down arrow, searching everywhere, and the options popover.

#include "App/FolderSearch.hpp"
#include "App/AppDelegate.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

namespace ferrowin {

void FolderSearch::begin() {
    window_.pane().locationBar()->cancelDropHover();
    if (window_.pane().pathCompletion())
        window_.pane().pathCompletion()->cancel();
    // Only opening from the closed state starts afresh. If the search is already on show, its
    // query and options survive, and the call merely moves the focus to the field.
    if (!visible_) {
        options_ = SearchOptions();
        field_->clear();
    }
    visible_ = true;
    // The toolbar is updated after visible_ is set and before the focus is asked for, since a
    // field that is not on show cannot take the focus yet.
    window_.updateToolbar();
    field_->setFocus();
}

// Turns a key pressed in the file views into the first character of a search. Every false return
// leaves the text unchanged, but one after begin() leaves the search open.
bool FolderSearch::start(QKeyEvent& event) {
    // Control and Meta combinations are left to shortcuts; Shift passes, so capitals can start a
    // search.
    if (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    const QString text = event.text();
    if (text.isEmpty())
        return false;
    // Works on whole code points, so a character stored as a surrogate pair is judged once. The
    // letter "a" passes, while Return, Escape and the space bar are refused and keep their meaning
    // in the file views.
    for (const char32_t scalar : text.toUcs4()) {
        const auto category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_PrivateUse ||
            QChar::isSpace(scalar))
            return false;
    }
    if (window_.hasSheet())
        return false;
    // Must be read before begin(), which sets visible_ to true in any case.
    const bool wasShown = visible_;
    begin();
    if (!field_->hasFocus() && QApplication::focusWidget() != field_)
        return false;
    // In a field already on show the cursor may stand anywhere or text may be selected. Moving to
    // the end clears the selection and appends, so "ab" followed by "c" becomes "abc".
    if (wasShown)
        field_->setCursorPosition(int(field_->text().size()));
    field_->insert(text);
    changed();
    return true;
}

// A value means the search was open, and no value closes it with default options. Neither the
// field's text nor the listing is touched here.
void FolderSearch::restore(std::optional<SearchOptions> options) {
    visible_ = options.has_value();
    options_ = std::move(options).value_or(SearchOptions());
}

void FolderSearch::cancelPending() {
    debounce_ = {};
    // Dropping the task is not enough, since it may still wake; with a new token it finds that it
    // is outdated and loads nothing.
    debounceToken_ = Uuid::random();
    focusResultsWhenReady_ = false;
}

void FolderSearch::changed() {
    focusResultsWhenReady_ = false;
    // The selection belongs to the former results, so both copies are emptied: the one the pane
    // keeps and the one in the views.
    window_.pane().keepSelection({});
    window_.pane().files()->selection().selectPaths({});
    options_.query = field_->text().toStdString();
    auto alive = window_.weak();
    // A task cancelled before it first ran would still wake: the token decides.
    const Uuid token = debounceToken_ = Uuid::random();
    // Each keystroke restarts the quarter second. Keys at 0, 0.1 and 0.2 seconds lead to one load,
    // at about 0.45 seconds.
    debounce_ = afterDelay(window_.mainThread(), 0.25, alive, [this, token] {
        if (debounceToken_ == token)
            window_.pane().load();
    });
}

// Keeps the query and the other options, widens the scope and loads at once, without the typing
// delay.
void FolderSearch::everywhere() {
    options_.everywhere = true;
    visible_ = true;
    window_.pane().load();
}

void FolderSearch::close() {
    visible_ = false;
    // The options are reset before the load, so that it lists the plain folder again.
    options_ = SearchOptions();
    field_->clear();
    window_.pane().load();
}

void FolderSearch::moveDown() {
    // The typed text has not been loaded yet, so Down does not wait out the delay.
    if (debounce_ && !debounce_.isDone()) {
        window_.pane().load();
        // Set after load(), because cancelPending() clears this flag and a cancellation during the
        // load would otherwise lose the request.
        focusResultsWhenReady_ = true;
        return;
    }
    if (!window_.pane().isLoading()) {
        // An existing selection is kept; only an empty one moves to the first row. The file views
        // get the focus either way.
        if (window_.pane().selection().empty())
            window_.pane().focusFirstResult();
        window_.pane().files()->widgets().focus();
        return;
    }
    focusResultsWhenReady_ = true;
}

void FolderSearch::showOptions() {
    if (optionsForm_)
        optionsForm_->deleteLater();
    auto* form =
        new SearchOptionsForm(options_, double(QDateTime::currentSecsSinceEpoch()), &window_,
                              [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000; });
    form->setAttribute(Qt::WA_DeleteOnClose);
    auto alive = window_.weak();
    // The form is the context object, so the connection goes with it. The weak handle is tested
    // before the search is touched, and the options are applied before the form closes.
    QObject::connect(form, &SearchOptionsForm::applied, form,
                     [this, alive, form](SearchOptions options) {
                         if (alive.expired())
                             return;
                         applyOptions(std::move(options));
                         form->close();
                     });
    optionsForm_ = form;
    auto* anchor = row_->findChild<QWidget*>("searchOptionsButton");
    // The form opens just below the options button, or at the window's top left corner if the
    // toolbar row has no such button.
    form->move(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height()))
                      : window_.mapToGlobal(QPoint()));
    form->show();
}

// The new options are set first because the steps after it work from them: the navigation state is
// saved, then persisted, then the toolbar and the listing follow.
void FolderSearch::applyOptions(SearchOptions options) {
    options_ = std::move(options);
    window_.pane().saveNavigation();
    window_.app().persist();
    window_.updateToolbar();
    window_.pane().load();
}

} // namespace ferrowin
