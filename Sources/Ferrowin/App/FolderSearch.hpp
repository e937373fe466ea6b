#pragma once
// The search of a folder pane: the search field of the toolbar, its options popover and the
// debounced searches it starts, within the folder on show or everywhere.

#include "Browser/SearchOptionsForm.hpp"
#include "Runtime/Task.hpp"
#include "Session/WindowState.hpp"

#include <QPointer>

class QKeyEvent;
class QLineEdit;
class QWidget;

namespace ferrowin {

class BrowserWindow;

class FolderSearch final {
public:
    explicit FolderSearch(BrowserWindow& window) : window_(window) {}

    void begin();
    bool start(QKeyEvent& event);
    void changed();
    void everywhere();
    void close();
    void moveDown();
    void showOptions();
    void applyOptions(SearchOptions options);
    const SearchOptions& options() const noexcept { return options_; }
    bool visible() const noexcept { return visible_; }
    SearchOptionsForm* optionsForm() const { return optionsForm_; }
    QLineEdit* field() const noexcept { return field_; }

private:
    friend class BrowserWindow;
    friend class TabSet;
    friend class FolderPane;
    friend class BrowserListingController;
    friend class BrowserObservation;
    friend class BrowserAutomaticRefresh;
    friend class WindowCommands;

    BrowserWindow& window_;
    QLineEdit* field_ = nullptr;
    QWidget* row_ = nullptr;
    SearchOptions options_;
    bool visible_ = false;
    Task debounce_;
    Uuid debounceToken_ = Uuid::random();
    bool focusResultsWhenReady_ = false;
    QPointer<SearchOptionsForm> optionsForm_;
};

} // namespace ferrowin
