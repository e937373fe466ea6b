#pragma once
// The search of a folder pane: the search field of the toolbar, its options popover and the
// debounced searches it starts, within the folder on show or everywhere.

#include "Browser/SearchOptionsForm.hpp"
#include "Runtime/Task.hpp"
#include "Session/WindowState.hpp"

#include <QPointer>

#include <optional>
#include <utility>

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
    QWidget* row() const noexcept { return row_; }
    // The toolbar's search row and its field, built by the window.
    void setWidgets(QWidget* row, QLineEdit* field) noexcept {
        row_ = row;
        field_ = field;
    }
    // A tab's or history entry's search (none: no search), shown at the next toolbar update.
    void restore(std::optional<SearchOptions> options);
    // Hidden at the next toolbar update; the query is kept for the tab.
    void hide() noexcept { visible_ = false; }
    // The search waiting for typing to pause does not start.
    void cancelDebounce() { debounce_ = {}; }
    // Nor does any search started before, and the results are not focused when they arrive.
    void cancelPending();
    // Whether the results should take the focus once they are shown; asked once.
    bool takeFocusResults() noexcept { return std::exchange(focusResultsWhenReady_, false); }

private:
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
