// The search field: opening it, type to search, the debounced load after typing, Escape and
// Down arrow, searching everywhere, and the options popover.

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

namespace ferrowin {

void BrowserWindow::beginSearch() {
    locationBar_->cancelDropHover();
    if (pathCompletion_)
        pathCompletion_->cancel();
    if (!searchVisible_) {
        search_ = SearchOptions();
        searchField_->clear();
    }
    searchVisible_ = true;
    updateToolbar();
    searchField_->setFocus();
}

bool BrowserWindow::startSearch(QKeyEvent& event) {
    if (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    const QString text = event.text();
    if (text.isEmpty())
        return false;
    for (const char32_t scalar : text.toUcs4()) {
        const auto category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_PrivateUse ||
            QChar::isSpace(scalar))
            return false;
    }
    if (hasSheet())
        return false;
    const bool wasShown = searchVisible_;
    beginSearch();
    if (!searchField_->hasFocus() && QApplication::focusWidget() != searchField_)
        return false;
    if (wasShown)
        searchField_->setCursorPosition(int(searchField_->text().size()));
    searchField_->insert(text);
    searchChanged();
    return true;
}

void BrowserWindow::searchChanged() {
    focusSearchResultsWhenReady_ = false;
    storedSelection_.clear();
    files_->selectPaths({});
    search_.query = searchField_->text().toStdString();
    auto alive = weak();
    // A task cancelled before it first ran would still wake: the token decides.
    const Uuid token = debounceToken_ = Uuid::random();
    searchDebounce_ = afterDelay(main_, 0.25, alive, [this, token] {
        if (debounceToken_ == token)
            load();
    });
}

void BrowserWindow::searchEverywhere() {
    search_.everywhere = true;
    searchVisible_ = true;
    load();
}

void BrowserWindow::closeSearch() {
    searchVisible_ = false;
    search_ = SearchOptions();
    searchField_->clear();
    load();
}

void BrowserWindow::searchMoveDown() {
    if (searchDebounce_ && !searchDebounce_.isDone()) {
        load();
        focusSearchResultsWhenReady_ = true;
        return;
    }
    if (!isLoading_) {
        if (currentSelection().empty())
            focusFirstResult();
        files_->focus();
        return;
    }
    focusSearchResultsWhenReady_ = true;
}

void BrowserWindow::showSearchOptions() {
    if (filterPopover_)
        filterPopover_->deleteLater();
    auto* form = new SearchOptionsForm(search_, double(QDateTime::currentSecsSinceEpoch()), this);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000; };
    auto alive = weak();
    form->applied = [this, alive, form](SearchOptions options) {
        if (alive.expired())
            return;
        applySearchOptions(std::move(options));
        form->close();
    };
    filterPopover_ = form;
    auto* anchor = searchRow_->findChild<QWidget*>("searchOptionsButton");
    form->move(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : mapToGlobal(QPoint()));
    form->show();
}

void BrowserWindow::applySearchOptions(SearchOptions options) {
    search_ = std::move(options);
    saveNavigation();
    app_.persist();
    updateToolbar();
    load();
}

} // namespace ferrowin
