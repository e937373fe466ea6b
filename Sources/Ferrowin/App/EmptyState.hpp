#pragma once
// The file area's empty state: a centred message over the views ("This folder is empty", a
// load's failure) and, under it for a search of this folder, the Search Everywhere button.
// Neither is part of the file area's layout: they stand over the views, placed by hand.

class QLabel;
class QObject;
class QPushButton;
class QString;
class QWidget;

namespace ferrowin {

class EmptyState final {
public:
    // Made in the file area, hidden.
    explicit EmptyState(QWidget& area);

    QWidget& area() const noexcept { return area_; }
    QLabel& label() const noexcept { return *label_; }
    QPushButton& everywhereButton() const noexcept { return *button_; }
    // The label or the button: shown or given a new text, they are placed anew.
    bool isPart(const QObject* object) const noexcept;
    // The filter sees the events of the area, the label and the button.
    void installEventFilter(QObject* filter);

    // Hides both and forgets the message.
    void clear();
    void hide();
    // A message alone.
    void showMessage(const QString& text);
    // An empty listing: its message, unless one is on show already, and the button when a
    // search may look everywhere.
    void showEmpty(const QString& text, bool offerEverywhere);
    // Centres both in the file area, or hides them while it shows rows.
    void place(bool filesHaveRows);

private:
    QWidget& area_;
    QLabel* label_ = nullptr;
    QPushButton* button_ = nullptr;
};

} // namespace ferrowin
