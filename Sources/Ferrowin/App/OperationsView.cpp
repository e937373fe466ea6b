/*
 * Shows the controller's visible jobs as a scrolling column of rows and keeps that column in step
 * with the queue. A refresh takes the ordered jobs, updates the rows in place when the ids and
 * their order are unchanged, and otherwise puts the rows in the new order while reusing the widget
 * of each job that stays. A row redraws itself wholly from the job it is given and keeps only the
 * id and state, which its buttons need to call the controller. A request to show a location goes
 * the other way, from the row's callback to the view's.
 */
#include "App/OperationsView.hpp"

#include "Browser/CountStatus.hpp"
#include "Model/Localization.hpp"
#include "Model/OperationTitles.hpp"
#include "Operations/OperationPresentation.hpp"
#include "Publication/OperationLocations.hpp"
#include "Text/LanguageRules.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ferrowin {
namespace {

// The default locale sets the digit grouping, so 12345 reads 12,345 in US English.
std::string number(std::int64_t value) {
    return QLocale().toString(qlonglong(value)).toStdString();
}

// Hours, minutes and seconds, abbreviated, at most two units.
std::string duration(double seconds) {
    // Rounding comes before the split, so 59.6 becomes 60 and prints "1m 0s" instead of "60s".
    const auto whole = std::int64_t(std::llround(seconds));
    // 3725 seconds split into 1, 2 and 5 and print "1h 2m": the seconds are dropped once there is
    // a full hour.
    const std::int64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
    if (hours > 0)
        return std::to_string(hours) + "h " + std::to_string(minutes) + "m";
    if (minutes > 0)
        return std::to_string(minutes) + "m " + std::to_string(rest) + "s";
    return std::to_string(rest) + "s";
}

// A job with several sources is named after its first one; a job without sources falls back on its
// own name, then on a generic word.
std::string itemName(const Job& job) {
    if (!job.sources.empty()) {
        const auto& source = job.sources.front();
        // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole string is
        // kept.
        return source.substr(source.rfind('/') + 1);
    }
    return job.name ? *job.name : L("Folder");
}

// The line grows from left to right: bytes done, then total and remainder when a total is known,
// then speed and time left, which are shown only while the job runs.
std::string progressText(const Job& job) {
    const OperationProgress progress(job);
    const bool running = job.state == JobState::running;
    std::string text = fileByteCount(progress.bytes);
    if (progress.total >= 1)
        text += L(" of %@ · %@ remaining", fileByteCount(progress.total),
                  fileByteCount(progress.remaining()));
    if (progress.speed >= 1 && running)
        text += " · " + L("%@/s", fileByteCount(progress.speed));
    // 31536000 seconds are 365 days. Longer estimates become words, which also keeps huge or
    // infinite values away from the integer rounding in duration().
    if (progress.secondsRemaining && running)
        text += *progress.secondsRemaining > 31536000
                    ? L(" · More than a year left")
                    : L(" · ~%@ left", duration(*progress.secondsRemaining));
    return text;
}

// Kinds with their own wording report items only; the others go to the default branch, which adds
// bytes, speed and time left.
std::string detailText(const Job& job) {
    // A negative count is shown as zero.
    const auto items = number(std::max<std::int64_t>(job.items, 0));
    const auto total = number(std::max<std::int64_t>(job.totalItems, 0));
    // Used where the text gives only the items done, without a total; the count picks the form of
    // the phrase in the current language.
    const auto counted = [&](const char* key) {
        return Localization::count(key, std::max<std::int64_t>(job.items, 0),
                                   Localization::bundle(), Localization::currentLocale());
    };
    std::string after;
    switch (job.kind) {
    case OperationKind::batchRename:
        after = L("Renamed: %@ / %@", items, total);
        break;
    case OperationKind::trash:
        after = L("Moved to Trash: %@ / %@", items, total);
        break;
    case OperationKind::remove:
        after = counted("removed.items");
        break;
    case OperationKind::group:
        after = L("Moved: %@ / %@", items, total);
        break;
    case OperationKind::permissions:
        after = counted("updated.items");
        break;
    case OperationKind::link:
        after = L("Links created: %@ / %@", items, total);
        break;
    default:
        // Items done of the whole as well as bytes: many small files move the bytes little.
        if (job.totalItems >= 1)
            after = L("%@ of %@ · ", items,
                      Localization::count("items.count", job.totalItems, Localization::bundle(),
                                          Localization::currentLocale()));
        // Appended in either case, so a job without an item total still shows its bytes.
        after += progressText(job);
    }
    return title(job.state) + " · " + after;
}

// Starts from the label's own font and changes only size and weight, so the family stays the one
// the widget would have had.
QLabel* label(QWidget* parent, int points, bool bold = false) {
    auto* made = new QLabel(parent);
    QFont font = made->font();
    font.setPointSize(points);
    font.setBold(bold);
    made->setFont(font);
    return made;
}

// An empty text hides the label, and the layout then gives it no room. The tool tip repeats the
// text, so every change of a row's label should go through here to keep the two equal.
void setText(QLabel* target, const std::string& text) {
    target->setText(QString::fromStdString(text));
    target->setToolTip(target->text());
    target->setVisible(!text.empty());
}

} // namespace

// Creates every widget and connection once; whatever depends on the job is left to update(), which
// may run many times afterwards. The controller must not be null, since update() already asks it
// questions.
OperationRow::OperationRow(const Job& job, std::shared_ptr<OperationController> controller)
    : controller_(std::move(controller)) {
    setObjectName("operationRow");
    title_ = label(this, 13, true);
    title_->setObjectName("title");
    detail_ = label(this, 11);
    // Counts, bytes and time left make a long line: it wraps within the list's width.
    detail_->setWordWrap(true);
    detail_->setObjectName("detail");
    destination_ = label(this, 11);
    destination_->setObjectName("destination");
    // Keeps the destination running left to right even when the interface runs right to left.
    destination_->setLayoutDirection(Qt::LeftToRight);
    issue_ = label(this, 11);
    issue_->setWordWrap(true);
    issue_->setStyleSheet("color: red");
    issue_->setObjectName("issue");
    lookupNote_ = label(this, 11);
    lookupNote_->setWordWrap(true);
    lookupNote_->setObjectName("lookupNote");
    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);
    // The object name is fixed, while the title is a key that is translated for display.
    const auto button = [this](const char* name, const char* title) {
        auto* made = new QPushButton(QString::fromStdString(L(title)), this);
        made->setObjectName(name);
        return made;
    };
    pause_ = button("pause", "Pause");
    cancel_ = button("cancel", "Cancel");
    reveal_ = button("reveal", "Show Destination");
    locate_ = button("locate", "Find Temporary Copies");
    dismiss_ = button("dismiss", "Remove");
    dismiss_->setAccessibleName(QString::fromStdString(L("Remove")));
    // Every button reads the row's job when pressed; the connections end with the row.
    connect(pause_, &QPushButton::clicked, this, [this] {
        // The choice follows the state seen at the last update. The same button serves as Pause,
        // Resume and Retry, and the last two both go through resume().
        if (state_ == JobState::running)
            controller_->pause(id_);
        else
            controller_->resume(id_);
    });
    connect(cancel_, &QPushButton::clicked, this, [this] { controller_->cancel(id_); });
    // The row holds no job, only its id, so the job is searched for at the press. If it has left
    // the queue, or no callback is set, the press does nothing.
    connect(reveal_, &QPushButton::clicked, this, [this] {
        const auto& jobs = controller_->jobs();
        const auto shown =
            std::find_if(jobs.begin(), jobs.end(), [&](const Job& job) { return job.id == id_; });
        if (showLocation && shown != jobs.end())
            showLocation(*shown, reveal_);
    });
    connect(locate_, &QPushButton::clicked, this,
            [this] { controller_->findTemporaryCopies(id_); });
    connect(dismiss_, &QPushButton::clicked, this, [this] { controller_->dismiss(id_); });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    for (auto* each : {pause_, cancel_, reveal_, locate_, dismiss_})
        buttons->addWidget(each);
    // Takes up the spare width, so the visible buttons stay together at the start of the line.
    buttons->addStretch();
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(7);
    stack->setContentsMargins(8, 8, 8, 8);
    for (QWidget* each : {static_cast<QWidget*>(title_), static_cast<QWidget*>(detail_),
                          static_cast<QWidget*>(destination_), static_cast<QWidget*>(progress_),
                          static_cast<QWidget*>(issue_), static_cast<QWidget*>(lookupNote_)})
        stack->addWidget(each);
    stack->addLayout(buttons);
    // Must come last, because it writes to the labels, bar and buttons created above.
    update(job);
}

std::string OperationRow::issueText(const Job& job) {
    std::vector<std::string> lines;
    if (job.error)
        lines.push_back(L(*job.error));
    // Caps the list at three so that a job with many warnings doesn't swell its row.
    for (std::size_t i = 0; i < job.warnings.size() && i < 3; ++i)
        lines.push_back(L(job.warnings[i]));
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    // With a count of 8 and 3 or more stored warnings the line says 8 and "showing 3"; with only 2
    // stored it says "showing 2". A count of 3 or less adds nothing.
    if (job.metadataWarningCount && *job.metadataWarningCount > 3)
        text += L("\n%@ metadata warnings; showing %@.", number(*job.metadataWarningCount),
                  std::to_string(std::min<std::size_t>(3, job.warnings.size())));
    // These are the states in which the row's first button reads Retry or Resume, the actions the
    // hints below ask for.
    const bool stopped = job.state == JobState::failed || job.state == JobState::paused;
    if (job.kind == OperationKind::group && stopped)
        text += L("\nSelected items may be in a hidden staging folder. Resume or retry this "
                  "operation to finish.");
    if (job.kind == OperationKind::batchRename && stopped)
        text += L("\nTemporary names may be visible. Resume or retry this operation to finish.");
    // Unlike the two hints above, this one also appears while the job is queued or running. A
    // missing replacementApproved counts as not approved and gives the archive wording.
    if (job.rollbackRequested.value_or(false) &&
        (job.state == JobState::queued || job.state == JobState::running || stopped))
        text += job.replacementApproved.value_or(false)
                    ? L("\nCancelling replacement and recovering the previous destination. "
                        "Resume or retry if recovery is interrupted.")
                    : L("\nStopping the archive operation and reviewing temporary output. "
                        "Resume or retry if cleanup is interrupted.");
    return text;
}

// The controller's own message for the job wins; the fixed sentence is only the fallback.
std::optional<std::string> OperationRow::lookupMessage(const Job& job,
                                                       const OperationController& controller) {
    if (auto message = controller.locationMessage(job.id))
        return message;
    // A missing list differs from an empty one: the sentence needs a list that is present and
    // empty, a count of zero and a cancelled job.
    if (job.state == JobState::cancelled && job.retainedCopies && job.retainedCopies->empty() &&
        job.retainedCopyCount == 0)
        return L("No temporary-copy locations were found in this operation’s saved records.");
    return std::nullopt;
}

// Redraws the whole row, so nothing of an earlier state is left behind when a widget is reused.
// Each control that can be hidden is set visible or hidden on every call.
void OperationRow::update(const Job& job) {
    id_ = job.id;
    state_ = job.state;
    setText(title_, title(job.kind) + " · " + Localization::fileArgument(itemName(job)));
    setText(detail_, detailText(job));
    setText(destination_, job.destination);

    const OperationProgress progress(job);
    // QProgressBar counts in int, hence the cap. A total of 0 or 1 gives a maximum of 1, because a
    // range from 0 to 0 would turn the bar into a busy indicator.
    const int maximum =
        progress.total > 1 ? int(std::min<std::int64_t>(progress.total, INT32_MAX)) : 1;
    // The bar counts in units of the total when it fits, else in parts of a million.
    if (progress.indeterminate) {
        // An empty range makes QProgressBar show activity without a position.
        progress_->setRange(0, 0);
    } else if (progress.total > INT32_MAX) {
        // A total of 4000000000 doesn't fit an int; at a fraction of 0.25 the value is 250000. The
        // fraction is capped at 1 so that the value can't leave the range.
        progress_->setRange(0, 1000000);
        progress_->setValue(job.state == JobState::completed
                                ? 1000000
                                : int(std::min(1.0, progress.fractionComplete) * 1000000));
    } else {
        progress_->setRange(0, maximum);
        // Bytes beyond the total are cut to the total. A completed job fills the bar even when its
        // total is 0: the value is then 1 of 1.
        progress_->setValue(job.state == JobState::completed
                                ? maximum
                                : int(std::min<std::int64_t>(progress.total, progress.bytes)));
    }
    progress_->setAccessibleName(QString::fromStdString(title(job.kind) + " " + title(job.state)));

    // A job can be cancelled until it reaches a terminal state or a rollback is requested.
    // Grouping and batch renaming are stricter: only a queued job that has not started qualifies,
    // so one that was started and queued again has no Cancel button.
    const bool cancellable =
        !terminal(job.state) && !job.rollbackRequested.value_or(false) &&
        !((job.kind == OperationKind::group || job.kind == OperationKind::batchRename) &&
          (job.state != JobState::queued || job.hasStarted.value_or(false)));
    // States other than these three leave the pointer null, which hides the button.
    const char* pauseTitle = job.state == JobState::running  ? "Pause"
                             : job.state == JobState::paused ? "Resume"
                             : job.state == JobState::failed ? "Retry"
                                                             : nullptr;
    pause_->setVisible(pauseTitle != nullptr);
    if (pauseTitle)
        pause_->setText(QString::fromStdString(L(pauseTitle)));
    cancel_->setVisible(cancellable);

    // The button appears only when there is a location to show, and its text changes when
    // temporary copies were retained.
    const auto targets = OperationLocations::targets(job);
    reveal_->setText(QString::fromStdString(OperationLocations::retained(job).empty()
                                                ? L("Show Destination")
                                                : L("Show Temporary Copies")));
    reveal_->setVisible(!targets.empty());
    // While a lookup runs the button stays in place but is disabled, so a second press can't start
    // another.
    const bool finding = controller_->isFindingLocations(job.id);
    locate_->setVisible(OperationLocations::canRecover(job));
    locate_->setEnabled(!finding);
    locate_->setText(QString::fromStdString(finding ? L("Finding…") : L("Find Temporary Copies")));
    // Runs after the texts above are set, since it copies them for screen readers.
    for (auto* each : {pause_, reveal_, locate_})
        each->setAccessibleName(each->text());
    // No message becomes an empty text, which hides the note.
    setText(lookupNote_, lookupMessage(job, *controller_).value_or(""));
    dismiss_->setVisible(terminal(job.state));
    setText(issue_, issueText(job));
}

// The clock is held by reference and must outlive the view, as each refresh reads it.
OperationsView::OperationsView(std::shared_ptr<OperationController> controller, Clock& clock,
                               QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), clock_(clock) {
    setObjectName("operationsView");
    setWindowTitle(QString::fromStdString(L("File Operations")));
    resize(480, 430);
    auto* heading = label(this, 16, true);
    heading->setText(QString::fromStdString(L("File Operations")));
    note_ = label(this, 11);
    note_->setObjectName("operationsNote");
    empty_ = label(this, 13);
    empty_->setObjectName("noOperations");
    empty_->setText(QString::fromStdString(L("No file operations")));
    // Has no parent yet; the scroll area takes ownership of it in setWidget below.
    auto* content = new QWidget;
    list_ = new QVBoxLayout(content);
    list_->setSpacing(12);
    // The empty-list label and the stretch stay at the end of this layout, and refresh() inserts
    // rows from index 0, ahead of both. The stretch keeps a short list at the top.
    list_->addWidget(empty_);
    list_->addStretch();
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("operationsScroll");
    scroll_->setWidgetResizable(true);
    // Rows take the list's width; a longer text wraps and its whole is in its tool tip.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(content);
    scroll_->setMinimumHeight(200);
    scroll_->setAccessibleName(QString::fromStdString(L("File operations")));
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(9);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->addWidget(heading);
    stack->addWidget(note_);
    stack->addWidget(scroll_);
    refresh();
}

OperationRow* OperationsView::makeRow(const Job& job) {
    auto* row = new OperationRow(job, controller_);
    // The view's callback is read when the button is pressed, so it can be set or replaced after
    // rows exist. The guarded pointer turns null if the view is destroyed first.
    row->showLocation = [view = QPointer<OperationsView>(this)](const Job& shown, QWidget* at) {
        if (view && view->showLocation)
            view->showLocation(shown, at);
    };
    return row;
}

// Relies on rows_ being in display order, so the first match is the uppermost row in sight.
std::optional<std::pair<Uuid, int>> OperationsView::anchor() const {
    const int top = scroll_->verticalScrollBar()->value();
    // At the very top nothing is anchored, so a job that appears first in the list comes into view
    // instead of being scrolled past.
    if (top <= 1)
        return std::nullopt;
    // A row at y 200 with a height of 100 and a scroll value of 230 gives an offset of 30. If the
    // view starts in the gap between two rows, the lower one is chosen and its offset is negative.
    for (auto* row : rows_)
        if (row->geometry().bottom() >= top)
            return std::pair(row->id(), top - row->y());
    return std::nullopt;
}

void OperationsView::refresh() {
    // The pointers are used only during this call; rows copy the id and state and keep no job.
    auto jobs = OperationPresentation::ordered(controller_->visibleJobs(clock_.wallSeconds()));
    note_->setText(QString::fromStdString(
        L("%@ · Up to %@ at once",
          Localization::count("operations.count", std::int64_t(jobs.size()), Localization::bundle(),
                              Localization::currentLocale()),
          number(controller_->concurrency()))));
    empty_->setVisible(jobs.empty());
    // With both ends given, std::equal also compares the lengths, so an added or missing job
    // counts as a difference.
    const bool same =
        std::equal(jobs.begin(), jobs.end(), rows_.begin(), rows_.end(),
                   [](const Job* job, OperationRow* row) { return job->id == row->id(); });
    if (same) {
        for (std::size_t i = 0; i < rows_.size(); ++i)
            rows_[i]->update(*jobs[i]);
        return;
    }
    // Jobs appeared, left or moved: each job keeps its row, rows are put in the new order, and
    // the row that was at the top of the view stays where the user saw it.
    const auto kept = anchor();
    std::vector<OperationRow*> rows;
    for (const Job* job : jobs) {
        // A row taken over is replaced by null in rows_, so the search must skip nulls. What is
        // left there after the loop belongs to jobs no longer shown.
        const auto found = std::find_if(rows_.begin(), rows_.end(), [&](OperationRow* row) {
            return row && row->id() == job->id;
        });
        OperationRow* row = found == rows_.end() ? makeRow(*job) : std::exchange(*found, nullptr);
        row->update(*job);
        rows.push_back(row);
    }
    // Deleting null does nothing, so reused rows are unaffected. Qt takes a deleted widget out of
    // its layout.
    for (auto* gone : rows_)
        delete gone;
    // All rows leave the layout before any goes back; otherwise the indices below would count rows
    // still in their old places.
    for (auto* row : rows)
        list_->removeWidget(row);
    for (std::size_t i = 0; i < rows.size(); ++i)
        list_->insertWidget(int(i), rows[i]);
    // Until this assignment rows_ holds nulls and pointers to deleted rows, so nothing between the
    // deletion and here may read it.
    rows_ = std::move(rows);
    if (!kept)
        return;
    const auto at = std::find_if(rows_.begin(), rows_.end(),
                                 [&](OperationRow* row) { return row->id() == kept->first; });
    // The anchored job itself may have left the list; the scroll position is then not adjusted.
    if (at == rows_.end())
        return;
    // The content is laid out now, not at the next event, so that the row's place is known.
    list_->activate();
    // The scroll bar clamps a value to its range, so the content must have its new height before
    // the value is set.
    scroll_->widget()->resize(
        scroll_->viewport()->width(),
        std::max(scroll_->viewport()->height(), scroll_->widget()->sizeHint().height()));
    // If the anchored row moved from y 200 to y 312 and the offset was 30, the new value is 342
    // and the row appears where it was.
    scroll_->verticalScrollBar()->setValue((*at)->y() + kept->second);
}

void OperationsView::revealFailure() {
    for (auto* row : rows_)
        if (row->state() == JobState::failed) {
            // Rows that were just inserted have no final position until the layout has run.
            list_->activate();
            scroll_->ensureWidgetVisible(row, 0, 0);
            return;
        }
}

void OperationsView::place(QWidget& popover, const QWidget& anchor, Edge edge) {
    const QRect screen = anchor.screen()->availableGeometry();
    // Bounding the size by the screen also keeps the limits of the two clamps at the end in order,
    // which std::clamp requires.
    const QSize size = QSize(480, 430).boundedTo(screen.size());
    const QRect button(anchor.mapToGlobal(QPoint(0, 0)), anchor.size());
    QPoint corner;
    if (edge == Edge::below) {
        // Below the button, else above it; the screen's edge wins over both.
        corner = {button.left(), button.bottom() + 1};
        // QRect::bottom() is the last pixel inside, so bottom() + 1 is the first one outside. On a
        // screen of 1080 lines, a button from 676 to 700 would put the popover at 701 to 1131, so
        // it moves up to 246.
        if (corner.y() + size.height() > screen.bottom() + 1)
            corner.setY(button.top() - size.height());
    } else {
        // Beside the button, on the other side when this one is too narrow; level with the
        // button, raised as far as the screen's bottom requires.
        const int after = button.right() + 1, before = button.left() - size.width();
        // The requested side is kept when the popover fits there or when neither side has room. On
        // a screen 1280 wide, a button ending at 799 gives 800 + 480 = 1280, which just fits on
        // the right; one pixel further it goes to the left.
        const bool trailing =
            edge == Edge::trailing
                ? after + size.width() <= screen.right() + 1 || before < screen.left()
                : before < screen.left() && after + size.width() <= screen.right() + 1;
        corner = {trailing ? after : before, button.top()};
    }
    // Brings a popover that fitted on neither side back onto the screen, even if it then covers
    // the button.
    corner.setX(std::clamp(corner.x(), screen.left(), screen.right() + 1 - size.width()));
    corner.setY(std::clamp(corner.y(), screen.top(), screen.bottom() + 1 - size.height()));
    popover.setGeometry(QRect(corner, size));
}

} // namespace ferrowin
