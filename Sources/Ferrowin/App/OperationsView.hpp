#pragma once
// The list of file operations: one row per job the queue still shows, with its title, state
// and progress in words, destination, problems, the outcome of a temporary-copy lookup and the
// buttons that act on it (pause or resume, cancel, show the destination or the temporary copies,
// look for temporary copies, remove). It keeps only a snapshot of the jobs it shows; every button
// calls one operation of the controller. The owner calls refresh() whenever the queue changes.

#include "Operations/OperationController.hpp"
#include "Runtime/Clock.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace ferrowin {

class OperationRow : public QWidget {
public:
    OperationRow(const Job& job, std::shared_ptr<OperationController> controller);
    void update(const Job& job);
    const Job& job() const noexcept { return job_; }

    // Error, the first three warnings and the recovery hints, one per line; may be empty.
    static std::string issueText(const Job& job);
    static std::optional<std::string> lookupMessage(const Job& job,
                                                    const OperationController& controller);

    std::function<void(const Job&, QWidget*)> showLocation;

private:
    Job job_;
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
    // `clock` is the controller's: finished jobs leave the list by its time.
    OperationsView(std::shared_ptr<OperationController> controller, Clock& clock,
                   QWidget* parent = nullptr);
    void refresh();
    std::vector<OperationRow*> rows() const { return rows_; }

    std::function<void(const Job&, QWidget*)> showLocation;

private:
    std::shared_ptr<OperationController> controller_;
    Clock& clock_;
    QLabel* note_;
    QLabel* empty_;
    QVBoxLayout* list_;
    std::vector<Job> jobs_;
    std::vector<OperationRow*> rows_;
};

} // namespace ferrowin
