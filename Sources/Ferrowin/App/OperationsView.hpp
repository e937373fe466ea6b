#pragma once
// The list of file operations: one row per job the queue still shows, with its title, state
// and progress in words, destination, problems, the outcome of a temporary-copy lookup and the
// buttons that act on it (pause or resume, cancel, show the destination or the temporary copies,
// look for temporary copies, remove). It keeps only a snapshot of the jobs it shows; every button
// calls one operation of the controller. The owner calls refresh() whenever the queue changes;
// the list reads the queue's jobs where they are, never copying one.

#include "Operations/OperationController.hpp"
#include "Runtime/Clock.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ferrowin {

class OperationRow : public QWidget {
public:
    OperationRow(const Job& job, std::shared_ptr<OperationController> controller);
    void update(const Job& job);
    // The job the row shows; its buttons look it up in the queue when pressed.
    const Uuid& id() const noexcept { return id_; }
    JobState state() const noexcept { return state_; }

    // Error, the first three warnings and the recovery hints, one per line; may be empty.
    static std::string issueText(const Job& job);
    static std::optional<std::string> lookupMessage(const Job& job,
                                                    const OperationController& controller);

    std::function<void(const Job&, QWidget*)> showLocation;

private:
    Uuid id_;
    JobState state_ = JobState::queued;
    std::shared_ptr<OperationController> controller_;
    QLabel* title_;
    QLabel* detail_;
    QLabel* destination_;
    QProgressBar* progress_;
    QLabel* issue_;
    QLabel* lookupNote_;
    QPushButton* pause_;
    QPushButton* cancel_;
    QPushButton* reveal_;
    QPushButton* locate_;
    QPushButton* dismiss_;
};

class OperationsView : public QWidget {
public:
    // The edge of its button a popover of the list opens on.
    enum class Edge { below, trailing, leading };

    // `clock` is the controller's: finished jobs leave the list by its time.
    OperationsView(std::shared_ptr<OperationController> controller, Clock& clock,
                   QWidget* parent = nullptr);
    // Brings the rows up to date; a job keeps its row, and the first row in sight keeps its
    // place while others appear, leave or move.
    void refresh();
    std::vector<OperationRow*> rows() const { return rows_; }
    QScrollArea* scroll() const noexcept { return scroll_; }
    // Scrolls the first failed job's row into sight, when there is one.
    void revealFailure();

    // Places `popover` at the edge of `anchor`, all of it on the anchor's screen: on the other
    // side when this one has no room, shrunk when the screen is smaller than its size.
    static void place(QWidget& popover, const QWidget& anchor, Edge edge);

    std::function<void(const Job&, QWidget*)> showLocation;

private:
    OperationRow* makeRow(const Job& job);
    // The row at the top of the visible area and how far the view is scrolled into it.
    std::optional<std::pair<Uuid, int>> anchor() const;

    std::shared_ptr<OperationController> controller_;
    Clock& clock_;
    QLabel* note_;
    QLabel* empty_;
    QScrollArea* scroll_;
    QVBoxLayout* list_;
    std::vector<OperationRow*> rows_;
};

} // namespace ferrowin
