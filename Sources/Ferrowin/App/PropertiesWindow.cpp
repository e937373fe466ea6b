// The window itself: construction, placement, closing, the outcome of its permissions job, the
// details scan and the copied summary. The two editors are in PropertiesWindowEditors.cpp.

#include "App/PropertiesWindow.hpp"

#include "App/AppDelegate.hpp"
#include "Browser/CountStatus.hpp"
#include "Browser/SharedControls.hpp"
#include "Model/FailureText.hpp"
#include "Model/Localization.hpp"
#include "Model/PathText.hpp"
#include "Model/PermissionNames.hpp"
#include "Selection/FileSelection.hpp"
#include "Text/LanguageRules.hpp"
#include "Views/FileIcons.hpp"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace ferrowin {
namespace {

// An empty name is not needed for plain labels: objectName is set only when the caller passes one.
// The text goes through qs(), so callers hand in UTF-8 strings that are already localized.
QLabel* propertyLabel(const std::string& text, QWidget* parent, const char* name = nullptr) {
    auto* made = new QLabel(qs(text), parent);
    if (name)
        made->setObjectName(name);
    return made;
}

// A negative total is shown as zero bytes, so -1 and 0 give the same text.
std::string propertyBytes(std::int64_t bytes) {
    return fileByteCount(std::max<std::int64_t>(bytes, 0));
}

// Takes seconds since the epoch, with a fraction, and cuts below the millisecond: 1.5 becomes
// 1500. The result is in local time and in the short format of the default locale.
std::string propertyDate(double seconds) {
    const auto when = QDateTime::fromMSecsSinceEpoch(std::int64_t(seconds * 1000));
    return QLocale().toString(when, QLocale::ShortFormat).toStdString();
}

// The name the worker read from the application's desktop entry, else its file's name.
std::string applicationName(const PropertiesDetails& details) {
    if (details.defaultApplicationName)
        return *details.defaultApplicationName;
    // Only the last suffix goes: "org.example.viewer.desktop" becomes "org.example.viewer". A name
    // without a dot, or with its one dot in front such as ".viewer", stays whole, since cutting
    // there would leave nothing.
    std::string name(PathText::lastComponent(details.defaultApplication.value_or("")));
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// One selected folder is counted by what it encloses, while a file or several items use the
// general wording. The choice rests on the entries of the reply, not on the window's selection. A
// negative count is worded as zero.
std::string countedItems(const PropertiesDetails& details) {
    const bool oneFolder = details.entries.size() == 1 && details.entries.front().directory;
    return Localization::count(oneFolder ? "enclosed.items" : "items.count",
                               std::max<std::int64_t>(details.count, 0), Localization::bundle(),
                               Localization::currentLocale());
}

// The first two fields of a typed identity, empty fields skipped.
std::string untypedIdentity(const std::string& entryIdentity) {
    // For example "12:34:5" gives "12:34", and "12::34" gives the same because the empty field is
    // dropped. With fewer than two fields the result is empty, so "12" cannot match an identity
    // that has two.
    std::vector<std::string> pieces;
    std::string piece;
    // The added colon ends the last field, so it is stored by the same branch as the others and
    // needs no extra step after the loop.
    for (const char c : entryIdentity + ":") {
        if (c != ':') {
            piece += c;
        } else if (!piece.empty()) {
            pieces.push_back(std::exchange(piece, {}));
        }
    }
    return pieces.size() < 2 ? std::string() : pieces[0] + ":" + pieces[1];
}

// The value stands between a left-to-right isolate and its closing mark. In a right-to-left text a
// path or an owner's name therefore keeps its own order and does not disturb the label around it.
std::string summaryLine(const std::string& labelText, const std::string& value) {
    return L(labelText) + ": \u2066" + value + "\u2069";
}

// Here `start` is the place of the first given item in the whole selection and `total` the size of
// that selection, so a caller with pages gets one running numbering. With start 256 the first item
// of the page is headed "Item 257". A selection of one gets no heading.
void appendSummaryItems(const std::vector<PropertiesSummaryItem>& items, std::size_t start,
                        std::size_t total,
                        const std::map<std::string, const PermissionEntry*>& entries,
                        std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        const std::size_t position = start + i;
        if (total >= 2)
            lines.push_back(L("Item %@", std::to_string(position + 1)));
        lines.push_back(summaryLine("Name", item.name));
        lines.push_back(summaryLine("Path", item.path));
        lines.push_back(summaryLine("Type", Localization::fileType(item.type)));
        // Owner, group and mode come from the details scan and are matched by path. Before the
        // scan has answered the map is empty, and the item keeps just its name, path and type.
        if (const auto found = entries.find(item.path); found != entries.end()) {
            const auto& entry = *found->second;
            char octal[16];
            // Four digits at least, so mode 0644 reads "0644" after the separator. The separator
            // takes four bytes in UTF-8 and a 32-bit value at most eleven octal digits, which with
            // the closing zero just fills the 16 bytes.
            std::snprintf(octal, sizeof octal, " \u00b7 %04o", unsigned(entry.mode));
            lines.push_back(summaryLine("Owner", entry.owner));
            lines.push_back(summaryLine("Group", entry.group));
            lines.push_back(
                summaryLine("Permissions", PermissionNames::symbolic(entry.mode) + octal));
        }
        // The blank line separates items and does not follow the last one. Comparing with `total`
        // rather than the page's size keeps the gap between the last item of one page and the
        // first of the next.
        if (total >= 2 && position + 1 < total)
            lines.emplace_back();
    }
}

// The map points into `details` and does not copy the entries, so it must not outlive that value.
// Should a path occur twice, its first entry is kept.
std::map<std::string, const PermissionEntry*>
summaryEntries(const std::optional<PropertiesDetails>& details) {
    std::map<std::string, const PermissionEntry*> entries;
    if (details)
        for (const auto& entry : details->entries)
            entries.emplace(entry.path, &entry);
    return entries;
}

std::vector<std::string> summaryTail(const std::optional<PropertiesDetails>& snapshot,
                                     const std::optional<std::string>& failure) {
    std::vector<std::string> lines;
    const auto errorLines = [&] {
        lines.push_back(summaryLine("Status", L("Error")));
        lines.push_back(summaryLine("Error", *failure));
    };
    // Nothing has arrived yet: either the failure alone is reported, or three placeholder lines
    // say that the scan is still running.
    if (!snapshot) {
        if (failure)
            return errorLines(), lines;
        for (const char* name : {"Status", "Size", "Contents"})
            lines.push_back(summaryLine(name, L("Calculating…")));
        return lines;
    }
    const auto& d = *snapshot;
    // Totals count as partial while the scan runs, after a failure that followed some values, and
    // when the worker gave a warning.
    const bool partial = d.scanning || failure || d.warning;
    // A failure outranks the scanning flag. The last value before a failure may still say it is
    // scanning, and "Calculating…" would then promise a result that is not coming.
    const std::string state = d.scanning && !failure ? L("Calculating…") : L("Incomplete");
    const std::string partialText = " — " + state + " (" + L("Partial total so far") + ")";
    const std::string bytes = propertyBytes(d.bytes);
    lines.push_back(summaryLine(
        "Size", partial ? bytes + partialText
                        : (d.bytesAreLowerBound.value_or(false) ? L("At least ") : "") + bytes));
    lines.push_back(
        summaryLine("Contents", (d.countIsLowerBound.value_or(false) ? L("At least ") : "") +
                                    countedItems(d) + (partial ? partialText : "")));
    if (d.freeBytes)
        lines.push_back(summaryLine("Free space", propertyBytes(*d.freeBytes)));
    if (d.linkTarget)
        lines.push_back(summaryLine("Link target", *d.linkTarget));
    if (d.defaultApplication)
        lines.push_back(summaryLine("Opens with", applicationName(d)));
    // The order decides which status is given when several apply: failure first, then a running
    // scan, then a warning. "Completed" is left for a value with none of the three.
    if (failure)
        errorLines();
    else if (d.scanning)
        lines.push_back(summaryLine("Status", L("Calculating…")));
    else if (d.warning)
        lines.push_back(summaryLine("Status", L("Incomplete") + " — " + *d.warning));
    else
        lines.push_back(summaryLine("Status", L("Completed")));
    return lines;
}

// Lines are joined with a newline between them and none at the end.
void writeSummary(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    QApplication::clipboard()->clear();
    QApplication::clipboard()->setText(qs(text));
}

std::vector<PropertiesSummaryItem> residentSummaryItems(const std::vector<FileItem>& items) {
    std::vector<PropertiesSummaryItem> made;
    for (const auto& item : items)
        made.emplace_back(item);
    return made;
}

} // namespace

// For a selection held in memory: the header and the summary items are both made from the same
// list, in its order, so copying the summary later needs no paging and finishes at once.
PropertiesWindow::PropertiesWindow(const std::vector<FileItem>& items, AppDelegate& app,
                                   QWidget* parent)
    : PropertiesWindow(PropertiesSelectionHeader::make(items), residentSummaryItems(items), app,
                       parent) {}

PropertiesWindow::PropertiesWindow(PropertiesSelectionHeader header, SummarySource summary,
                                   AppDelegate& app, QWidget* parent)
    : QDialog(parent, Qt::Window), app_(app), selection_(std::move(header)),
      summarySource_(std::move(summary)) {
    // Identities known when the selection was made are the reference for receive(). If there are
    // none, receive() sets the reference itself from a suitable reply. A binding failure found
    // this early makes it refuse the replies that follow.
    selectionBindings_ = selection_.sourceIdentities;
    parentBindings_ = selection_.parentIdentities;
    bindingFailure_ = selection_.bindingFailure;
    setObjectName("propertiesInspector");
    setWindowTitle(qs(L("Properties")));
    setModal(false);
    resize(540, 550);

    const auto& single = selection_.singleItem;
    // Both conditions are needed: the single item is dereferenced wherever `one` holds, and a
    // header may come without one.
    const bool one = selection_.paths.size() == 1 && single;
    basic_.name = propertyLabel(
        one ? (*single)->name
            : Localization::count("selected.items", std::int64_t(selection_.paths.size()),
                                  Localization::bundle(), Localization::currentLocale()),
        this, "propertiesName");
    basic_.name->setWordWrap(true);
    QFont font = basic_.name->font();
    font.setPointSize(17);
    font.setWeight(QFont::DemiBold);
    basic_.name->setFont(font);
    basic_.name->setAlignment(Localization::isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft);

    auto* icon = new QLabel(this);
    icon->setObjectName("propertiesIcon");
    icon->setFixedSize(36, 36);
    // The item's own icon as the file area draws it; several items are a stack of pages.
    const QIcon drawn = one ? placeholderIcon(*single) : symbolIcon("doc.on.doc");
    icon->setPixmap(drawn.pixmap(36, 36));
    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(12);
    headerRow->addWidget(icon);
    headerRow->addWidget(basic_.name, 1);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("propertiesTabs");
    tabs_->setMinimumHeight(330);
    auto* basic = new QWidget;
    basic->setObjectName("basic");
    auto* permissions = new QWidget;
    permissions->setObjectName("permissions");
    checksum_.tab = new QWidget(this);
    checksum_.tab->setObjectName("checksum");
    // Owned by the window and not by the Permissions tab, because it stands in the bottom row
    // beside Done. Its handler is set further down.
    permissions_.apply = new ActionButton(L("Apply Changes"), "", {}, this);
    permissions_.apply->setObjectName("propertiesApply");
    buildBasic(basic);
    buildPermissions(permissions);
    buildChecksum(checksum_.tab);
    // This tab is built but not added: it stays a hidden child of the window, which owns it, until
    // setChecksumTabVisible() is asked to show it.
    checksum_.tab->hide();
    tabs_->addTab(basic, qs(L("Basic")));
    tabs_->addTab(permissions, qs(L("Permissions")));
    // Connected after both tabs are in. Adding the first tab makes it current, and the signal
    // would otherwise call tabSelected() in the middle of construction.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { tabSelected(index); });

    permissions_.result = propertyLabel("", this, "propertiesResult");
    permissions_.result->setWordWrap(true);
    QFont small = permissions_.result->font();
    small.setPointSize(11);
    permissions_.result->setFont(small);

    // The button handlers hold this token and test it before touching the window, so a call that
    // comes after the window has gone does nothing.
    auto alive = weak();
    permissions_.apply->setHandler([this, alive] {
        if (!alive.expired())
            applyChanges();
    });
    auto* done = new ActionButton(
        L("Done"), "",
        [this, alive] {
            if (!alive.expired())
                dismiss();
        },
        this);
    done->setObjectName("propertiesDone");
    done->setDefault(true);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    bottom->addStretch(1);
    bottom->addWidget(permissions_.apply);
    bottom->addWidget(done);

    // Close Tab closes the window that has the keys; Escape is the dialog's own.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this), &QShortcut::activated, this,
            [this] { dismiss(); });

    auto* content = new QVBoxLayout(this);
    content->setContentsMargins(20, 20, 20, 20);
    content->setSpacing(14);
    content->addLayout(headerRow);
    content->addWidget(tabs_, 1);
    content->addWidget(permissions_.result);
    content->addLayout(bottom);
    // Has to come last: a reply writes into the labels and buttons made above, the result line
    // included.
    refresh();
}

// Sets the flag directly and does not go through end(), so closedForGood() is not emitted from a
// window being destroyed. Members go in reverse order, which puts `alive_`, declared last, before
// the tasks that test its token.
PropertiesWindow::~PropertiesWindow() {
    dismissed_ = true;
}

// All the value labels are made for each kind of selection, because showBasic() writes to them
// without asking which rows exist. Those without a row are hidden: they are children of the tab
// outside its layout and would otherwise be drawn in its corner.
void PropertiesWindow::buildBasic(QWidget* tab) {
    const auto& single = selection_.singleItem;
    const bool one = selection_.paths.size() == 1 && single;
    basic_.size = propertyLabel(L("Calculating…"), tab, "propertiesSize");
    basic_.contents = propertyLabel("", tab, "propertiesContents");
    basic_.freeSpace = propertyLabel(L("Reading…"), tab, "propertiesFreeSpace");
    basic_.application = propertyLabel("", tab, "propertiesApplication");
    basic_.linkTarget = propertyLabel(L("Reading…"), tab, "propertiesLinkTarget");
    auto alive = weak();
    basic_.copySummary = new ActionButton(
        L("Copy Summary"), "",
        [this, alive] {
            if (!alive.expired())
                copyPropertiesSummary();
        },
        tab);
    basic_.copySummary->setObjectName("propertiesCopySummary");

    auto* stack = new QVBoxLayout(tab);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(12);
    const auto row = [&](const char* title, QWidget* control) {
        stack->addWidget(formRow(L(title), control));
    };
    row("Type", propertyLabel(selection_.commonType ? Localization::fileType(*selection_.commonType)
                                                    : L("Multiple types"),
                              tab, "propertiesType"));
    auto* location =
        propertyLabel(one ? PathText::deletingLastComponent((*single)->path) : L("Multiple items"),
                      tab, "propertiesLocation");
    location->setWordWrap(true);
    row("Location", location);
    row("Size", basic_.size);
    // A file contains nothing: its count would only say "1 item".
    if (one && !(*single)->isDirectory)
        basic_.contents->hide();
    else
        row("Contents", basic_.contents);
    row("Opens with", basic_.application);
    stack->addWidget(basic_.copySummary, 0, Qt::AlignLeft);
    // A link is left out even when it counts as a directory; it gets the link target row instead.
    if (one && (*single)->isDirectory && !(*single)->isSymlink)
        row("Free space", basic_.freeSpace);
    else
        basic_.freeSpace->hide();
    if (one && (*single)->isSymlink)
        row("Link target", basic_.linkTarget);
    else
        basic_.linkTarget->hide();
    // Dates come from the item as it was selected, not from the scan, so they are filled in once
    // here and a later reply does not change them.
    if (one) {
        row("Created", propertyLabel(propertyDate((*single)->created), tab, "propertiesCreated"));
        row("Modified",
            propertyLabel(propertyDate((*single)->modified), tab, "propertiesModified"));
        row("Accessed",
            propertyLabel(propertyDate((*single)->accessed), tab, "propertiesAccessed"));
    }
    stack->addStretch(1);
}

// Centres the window on the browser's frame and then adds the offset, which lets several windows
// be staggered. With the browser's centre at 800, a width of 540 and an offset of 20, the left
// edge is at 800 - 270 + 20 = 550.
void PropertiesWindow::present(QWidget* browser, int offset) {
    if (dismissed_)
        return;
    const QRect frame = browser ? browser->frameGeometry() : QRect();
    int x = frame.center().x() - width() / 2 + offset;
    int y = frame.center().y() - height() / 2 + offset;
    if (auto* screen = browser ? browser->screen() : nullptr) {
        const QRect visible = screen->availableGeometry();
        // Keeps the window inside the usable part of the screen. QRect::right() is the last pixel
        // inside, hence the 1: on an area from 0 to 1919 a window 540 wide may start at 1380 at
        // most, so 1500 becomes 1380. If the window is wider than the area, the inner maximum lets
        // the left edge win.
        x = std::min(std::max(x, visible.left()),
                     std::max(visible.left(), visible.right() + 1 - width()));
        y = std::min(std::max(y, visible.top()),
                     std::max(visible.top(), visible.bottom() + 1 - height()));
    }
    move(x, y);
    show();
    raise();
    activateWindow();
}

// The one way of closing, passed through once: later calls return false and change nothing. That
// matters because a close may arrive by button, shortcut, Escape or close event, and one may lead
// to another.
bool PropertiesWindow::end(bool closePanel) {
    if (dismissed_)
        return false;
    // Set before the rest, so that whatever the steps below set off finds the window closed
    // already.
    dismissed_ = true;
    // A fresh identity makes a summary copy that is still waiting for a page see that it is out of
    // date, so it leaves the clipboard alone.
    summaryCopyID_ = Uuid::random();
    summaryCopyTask_ = {};
    summarySource_.reset();
    stopChecksum();
    stopScan();
    if (closePanel)
        hide();
    // Emitted after the scan and the checksum are stopped and as the last use of the window here,
    // because the owner gives the window up in answer to it.
    emit closedForGood();
    return true;
}

void PropertiesWindow::dismiss() {
    end(true);
}

void PropertiesWindow::closeEvent(QCloseEvent* event) {
    end(false);
    QDialog::closeEvent(event);
}

// Escape arrives here. The base method is not called, so the dialog's own rejected and finished
// signals stay silent and closedForGood() is what an owner has to listen to.
void PropertiesWindow::reject() {
    dismiss();
}

void PropertiesWindow::operationsChanged() {
    if (!pendingJob_ || !app_.operations())
        return;
    const auto& jobs = app_.operations()->jobs();
    const auto job = std::find_if(jobs.begin(), jobs.end(),
                                  [&](const Job& each) { return each.id == *pendingJob_; });
    // A job that is still waiting or running, or that is not in the list, leaves `pendingJob_`
    // set, and the next change of the queue looks again.
    if (job == jobs.end() || (job->state != JobState::completed && job->state != JobState::failed &&
                              job->state != JobState::cancelled))
        return;
    // Cleared before reporting, so that further changes of the queue do not report the same job
    // twice.
    pendingJob_.reset();
    std::string text;
    // An error is shown whatever the state. A completed job then shows its warnings or, without
    // any, plain success. What remains, a cancelled job or a failed one without an error text,
    // gets the last message.
    if (job->error) {
        text = *job->error;
    } else if (job->state == JobState::completed && !job->warnings.empty()) {
        // Shows three warnings at most, one to a line: of five, the last two are left out.
        for (std::size_t i = 0; i < std::min<std::size_t>(3, job->warnings.size()); ++i)
            text += (i ? "\n" : "") + L(job->warnings[i]);
    } else if (job->state == JobState::completed) {
        text = L("Permissions updated.");
    } else {
        text = L("Changes stopped. Some items may already have been updated.");
    }
    permissions_.result->setText(qs(text));
    // This window's own change gave the file a new status; the SHA-256 tab takes the version
    // the next reply describes instead of taking it for a change by someone else.
    if (checksumRun_.input && !checksumRun_.invalidated) {
        stopChecksum();
        checksumRun_.input.reset();
    }
    // Without details the next accepted reply counts as the first, so receive() fills the
    // permissions editor again from the new state. The inspected identities are kept, so an item
    // replaced in the meantime is still noticed.
    details_.reset();
    refresh();
}

// The details scan.

// A selection larger than one request may carry is read in parts, one after the other, and
// shown once every part has answered; a smaller one shows each details value as it arrives.
void PropertiesWindow::refresh() {
    // Runs before the checks, so a previous scan is ended even when no new one can start.
    stopScan();
    auto client = app_.client();
    if (dismissed_ || selection_.paths.empty() || !client)
        return;
    std::vector<std::vector<std::string>> parts;
    // The last part takes what is left: if the limit were 1000, 2500 paths would make parts of
    // 1000, 1000 and 500. No part is empty, which scanPart() relies on when it takes the first
    // path.
    for (std::size_t first = 0; first < selection_.paths.size(); first += maximumSelectionPaths) {
        const auto end = std::min(first + maximumSelectionPaths, selection_.paths.size());
        parts.emplace_back(selection_.paths.begin() + first, selection_.paths.begin() + end);
    }
    auto alive = weak();
    scan_ = Task::start(
        app_.mainExecutor(), [this, alive, client, parts = std::move(parts)]() -> Awaitable<void> {
            std::vector<PropertiesDetails> answers;
            for (const auto& part : parts) {
                auto answer = co_await scanPart(alive, client, part, parts.size() == 1);
                // One part without an answer ends the whole scan, since the others cannot make up
                // a complete selection. If it failed, scanPart() has already shown why.
                if (!answer)
                    co_return;
                answers.push_back(std::move(*answer));
            }
            // The parts are joined first because receive() refuses a reply that does not cover
            // exactly the selected paths; a single part of several would be reported as
            // incomplete.
            if (parts.size() > 1 && !alive.expired())
                receive(PropertiesDetails::combined(answers));
        });
}

// One request of the scan; its last details value, none once it failed or was stopped. With
// `showing`, every details value is shown as it arrives.
Awaitable<std::optional<PropertiesDetails>>
PropertiesWindow::scanPart(AliveToken alive, std::shared_ptr<WorkerClient> client,
                           std::vector<std::string> paths, bool showing) {
    // The coroutine may get its turn after the window has gone, so the token is tested before any
    // member is used.
    if (alive.expired())
        co_return std::nullopt;
    auto request = WorkerRequest::make(Service::properties, paths.front());
    request.paths = std::move(paths);
    const Uuid id = request.id;
    // Marks this request as the current one. stopScan() or a newer request changes the value, and
    // the comparisons below then tell this coroutine that it has been replaced.
    requestID_ = id;
    std::optional<PropertiesDetails> last;
    bool failed = false;
    try {
        auto stream = co_await client->start(request);
        while (auto event = co_await stream.next()) {
            // Tested after each wait, because the window may have closed or started another scan
            // meanwhile. It also ends the loop after receive() has refused a value, since
            // showFailure() clears the identity through stopScan().
            if (alive.expired() || requestID_ != id)
                break;
            if (event->properties) {
                last = *event->properties;
                if (showing)
                    receive(*last);
            }
            if (event->kind == EventKind::error) {
                failed = true;
                showFailure(event->message.value_or(L("Properties are unavailable.")));
                break;
            }
        }
    } catch (...) {
        // A cancelled scan is not a failure: the exception goes on to the task and no message is
        // shown.
        if (isCancellation(std::current_exception()))
            throw;
        failed = true;
        if (!alive.expired() && requestID_ == id)
            showFailure(failureText(std::current_exception(), L("Properties are unavailable.")));
    }
    // Sent however the loop ended, by the end of the stream, an error or a replacement, so the
    // worker does not go on with a request nobody reads.
    co_await client->cancel(id);
    if (alive.expired() || requestID_ != id)
        co_return std::nullopt;
    // Reached by the current request alone, so the identity of a newer scan is not wiped. From
    // here on scanning() is false.
    requestID_.reset();
    if (failed)
        co_return std::nullopt;
    co_return last;
}

void PropertiesWindow::stopScan() {
    scan_ = {};
    auto client = app_.client();
    // Taking the identity out makes a second call harmless. The detached task holds the client and
    // the identity but not the window, so the worker can still be told after the window has gone.
    if (const auto id = std::exchange(requestID_, std::nullopt); id && client)
        Task::detach(app_.mainExecutor(),
                     [client, id = *id]() -> Awaitable<void> { co_await client->cancel(id); });
}

// For failures that must last. The message is kept, and receive() shows it again instead of
// accepting a later reply, whereas after showFailure() alone a new scan can still succeed.
void PropertiesWindow::fail(const std::string& message) {
    bindingFailure_ = message;
    showFailure(message);
}

// Needs `selectionBindings_` to be set, as receive() ensures. An entry without a typed identity
// fails.
bool PropertiesWindow::entryPasses(const PermissionEntry& entry) const {
    if (!entry.entryIdentity)
        return false;
    if (parentBindings_) {
        const auto parent = parentBindings_->find(PathText::deletingLastComponent(entry.path));
        const bool bound = parent != parentBindings_->end();
        // Reply and binding must agree about the parent folder: both know it and give the same
        // identity, or neither knows it. A parent known to one side alone fails, as does "1:2"
        // against "1:3".
        if (entry.parentIdentity ? !bound || parent->second != *entry.parentIdentity : bound)
            return false;
    }
    const auto bound = selectionBindings_->find(entry.path);
    // Two comparisons: the typed identity must equal the bound one in full, and its first two
    // fields must equal the entry's plain identity. So "1:2:5" goes with "1:2" but not with "1:3".
    return bound != selectionBindings_->end() && bound->second == *entry.entryIdentity &&
           untypedIdentity(*entry.entryIdentity) == entry.identity;
}

// Checks the reply against the selection, the first identities seen and the bindings, in that
// order. A refused reply is not stored and does not reach the tabs; it ends in showFailure() or
// fail().
void PropertiesWindow::receive(const PropertiesDetails& details) {
    if (dismissed_)
        return;
    std::set<std::string> paths;
    for (const auto& entry : details.entries)
        paths.insert(entry.path);
    // Comparing the sizes finds a path given twice: entries a, a, b make a set of two. Comparing
    // the sets finds paths that are missing or were not asked for.
    if (details.entries.empty() || paths.size() != details.entries.size() ||
        paths != selection_.pathSet)
        return showFailure(
            L("Properties returned an incomplete selection. Reopen Properties to try again."));
    if (bindingFailure_)
        return showFailure(*bindingFailure_);
    std::map<std::string, std::string> inspected;
    for (const auto& entry : details.entries)
        inspected[entry.path] = entry.identity;
    // Compares with the first accepted reply, so an item replaced between two replies is noticed
    // even if the selection came without identities. This uses fail(), as the window cannot go
    // back to the item it was opened for.
    if (inspectedIdentities_ && *inspectedIdentities_ != inspected)
        return fail(L("A selected item changed while Properties was open. Close Properties and "
                      "select it again."));
    if (selectionBindings_) {
        if (!std::all_of(details.entries.begin(), details.entries.end(),
                         [&](const PermissionEntry& e) { return entryPasses(e); }))
            return fail(L("A selected item changed before its properties could be read. Close "
                          "Properties and select it again."));
    } else if (std::all_of(details.entries.begin(), details.entries.end(),
                           [](const PermissionEntry& e) { return bool(e.entryIdentity); })) {
        // With no bindings yet, this reply becomes the reference for later ones, so its typed and
        // plain identities must first agree with each other.
        for (const auto& entry : details.entries)
            if (untypedIdentity(*entry.entryIdentity) != entry.identity)
                return fail(L("Properties returned inconsistent file details. Close Properties "
                              "and select the items again."));
        try {
            auto bindings = FileSelection::propertiesBindings(details.entries);
            selectionBindings_ = std::move(bindings.entries);
            parentBindings_ = std::move(bindings.parents);
        } catch (const std::exception& error) {
            return fail(error.what());
        }
    }
    if (!inspectedIdentities_)
        inspectedIdentities_ = inspected;
    // The permissions editor is filled from the first details only. A running scan sends several
    // values, and filling it each time would overwrite what the user has chosen but not applied.
    const bool first = !details_;
    details_ = details;
    // A second copy for the summary: showFailure() drops `details_` but leaves this one, so a
    // summary copied after a failure still gives the last totals beside the error.
    summarySnapshot_ = details;
    propertiesFailure_.reset();
    acceptChecksumInput(details);
    showBasic(details);
    if (first)
        configurePermissions(details);
}

void PropertiesWindow::showBasic(const PropertiesDetails& d) {
    basic_.size->setText(qs((d.bytesAreLowerBound.value_or(false) ? L("At least ") : "") +
                            propertyBytes(d.bytes) + (d.scanning ? L(" · Calculating…") : "")));
    basic_.contents->setText(
        qs((d.countIsLowerBound.value_or(false) ? L("At least ") : "") + countedItems(d)));
    // A missing value means two things: still being read while the scan runs, not available once
    // it has ended.
    basic_.freeSpace->setText(qs(d.freeBytes  ? propertyBytes(*d.freeBytes)
                                 : d.scanning ? L("Reading…")
                                              : L("Unavailable")));
    basic_.application->setText(qs(d.defaultApplication ? applicationName(d) : "—"));
    basic_.linkTarget->setText(qs(d.linkTarget.value_or("—")));
    basic_.linkTarget->setToolTip(d.linkTarget ? qs(*d.linkTarget) : QString());
    std::vector<std::string> lines;
    if (d.warning)
        lines.push_back(L(*d.warning));
    if (d.bytesAreLowerBound.value_or(false) || d.countIsLowerBound.value_or(false))
        lines.push_back(L("Contents exceed the supported total. Values marked ‘At least’ are "
                          "lower bounds."));
    // With nothing to say the line is left as it is, so the outcome that operationsChanged() wrote
    // there survives the scan that follows it.
    if (!lines.empty()) {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i)
            text += (i ? "\n" : "") + lines[i];
        permissions_.result->setText(qs(text));
    }
}

// Puts the whole window into its failed state: scan and checksum stop, the totals become
// unavailable and the permissions are locked. The selection and its bindings stay.
void PropertiesWindow::showFailure(const std::string& message) {
    if (dismissed_)
        return;
    propertiesFailure_ = message;
    stopChecksum();
    checksumRun_.input.reset();
    checksumRun_.invalidated = true;
    checksum_.calculate->setEnabled(false);
    setChecksumTabVisible(false);
    // Also clears the request identity, by which a scanPart() that called this method learns that
    // it is no longer current.
    stopScan();
    details_.reset();
    permissions_.result->setText(qs(L(message)));
    for (auto* shown : {basic_.size, basic_.contents, basic_.freeSpace})
        shown->setText(qs(L("Unavailable")));
    lockPermissions();
}

// The summary.

std::vector<std::string>
PropertiesWindow::summaryLines(const std::vector<PropertiesSummaryItem>& items, std::size_t total,
                               const std::optional<PropertiesDetails>& snapshot,
                               const std::optional<std::string>& failure) {
    // The title and a blank line come first, as in the paged copy below. `total` is the size of
    // the selection and decides whether items are numbered.
    std::vector<std::string> lines{L("Properties"), ""};
    appendSummaryItems(items, 0, total, summaryEntries(snapshot), lines);
    for (auto& tail : summaryTail(snapshot, failure))
        lines.push_back(std::move(tail));
    return lines;
}

void PropertiesWindow::copyPropertiesSummary() {
    if (dismissed_ || !basic_.copySummary->isEnabled() || !summarySource_)
        return;
    // Items in memory are written at once with the latest details and failure; the paged source
    // below needs a task.
    if (const auto* items = std::get_if<0>(&*summarySource_))
        return writeSummary(
            summaryLines(*items, selection_.paths.size(), summarySnapshot_, propertiesFailure_));
    const auto snapshot = std::get<1>(*summarySource_);
    const Uuid id = Uuid::random();
    summaryCopyID_ = id;
    // Disabled until the pages are read, which together with the check at the top keeps a second
    // copy from starting meanwhile.
    basic_.copySummary->setEnabled(false);
    auto alive = weak();
    summaryCopyTask_ = Task::start(
        app_.mainExecutor(),
        [this, alive, id, snapshot, details = summarySnapshot_,
         failure = propertiesFailure_]() -> Awaitable<void> {
            const auto current = [&] {
                // The token comes first because the other two conditions read members of the
                // window.
                return !alive.expired() && !dismissed_ && summaryCopyID_ == id;
            };
            std::vector<std::string> lines{L("Properties"), ""};
            const auto entries = summaryEntries(details);
            const std::size_t total = snapshot.header.paths.size();
            std::optional<std::string> failed;
            try {
                // Advances by what each page really held: 600 items are read at offsets 0, 256 and
                // 512, the last page having 88. An empty page ends the loop, which would otherwise
                // ask for the same offset for ever.
                for (std::size_t offset = 0; offset < total;) {
                    auto page = co_await snapshot.summaryPage(std::int64_t(offset), 256);
                    if (!current())
                        co_return;
                    if (page.empty())
                        break;
                    appendSummaryItems(page, offset, total, entries, lines);
                    offset += page.size();
                }
            } catch (...) {
                if (isCancellation(std::current_exception()))
                    throw;
                failed = failureText(std::current_exception(), L("Properties are unavailable."));
            }
            if (!current())
                co_return;
            // After a failed page the lines gathered so far are dropped and the clipboard keeps
            // what it had, so no shortened summary passes for a full one.
            if (failed) {
                showFailure(*failed);
            } else {
                for (auto& tail : summaryTail(details, failure))
                    lines.push_back(std::move(tail));
                writeSummary(lines);
            }
            summaryCopyTask_ = {};
            basic_.copySummary->setEnabled(true);
        });
}

} // namespace ferrowin
