#pragma once
// A sheet with every tab of one browser window as a card, narrowed by a search field on name or
// location; a card switches to its tab or closes it; "New Tab" and "Done" end the sheet.

#include "Session/TabState.hpp"

#include <QDialog>
#include <QFrame>
#include <QPointer>

#include <functional>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ferrowin {

class ActionButton;
class BrowserWindow;

class TabOverviewCard final : public QFrame {
public:
    explicit TabOverviewCard(QWidget* parent = nullptr);
    void configure(const TabState& tab, bool active, std::function<void()> select,
                   std::function<void()> close);
    ActionButton* open() const noexcept { return open_; }
    ActionButton* closeTab() const noexcept { return close_; }
    QLabel* path() const noexcept { return path_; }
    QLabel* state() const noexcept { return state_; }

private:
    ActionButton* open_;
    ActionButton* close_;
    QLabel* path_;
    QLabel* state_;
};

class TabOverviewWindow final : public QDialog {
public:
    explicit TabOverviewWindow(BrowserWindow* browser);
    void present();
    void reload();
    void dismiss();
    // The tabs on display, in the window's order.
    const std::vector<TabState>& shown() const noexcept { return shown_; }
    QLineEdit* search() const noexcept { return search_; }
    std::vector<TabOverviewCard*> cards() const;

private:
    QPointer<BrowserWindow> browser_;
    QLineEdit* search_;
    QWidget* collection_;
    QGridLayout* grid_;
    std::vector<TabState> shown_;
    std::vector<TabOverviewCard*> cards_;
};

// Whether a tab matches the overview's search text (as typed, case-insensitive).
bool tabMatches(const TabState& tab, const QString& text);

} // namespace ferrowin
