// The two editors of the Properties window: the Permissions tab, which turns the user's choices
// into a bound permissions job for the queue, and the SHA-256 tab, which asks a worker for the
// digest of the exact file version the window inspected.

#include "App/PropertiesWindow.hpp"

#include "App/AppDelegate.hpp"
#include "Browser/CountStatus.hpp"
#include "Browser/SharedControls.hpp"
#include "Model/FailureText.hpp"
#include "Model/Localization.hpp"
#include "Model/PathText.hpp"
#include "Model/PermissionNames.hpp"
#include "Model/ServiceError.hpp"
#include "Selection/FileSelection.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace ferrowin {
namespace {

// Fills two tabs of the window, gathers the user's edits from them and hands the resulting work
// on. A permission edit is collected in edits_ as a mask of touched bits, turned into a
// PermissionChange by applyChanges or changeEnclosed, checked against the inspected identities in
// permissionJob and queued by submit. The digest is computed by a coroutine on the main executor,
// which reads the worker's events and writes to the widgets, while checksumRun_ holds the run's
// id, input and result. The build methods must run before the others, and acceptChecksumInput must
// accept an input before startChecksum does anything.
struct AccessLevel {
    const char* title;
    // One octal digit of a mode. It becomes the item data of the box and is shifted into place
    // when a mode is put together.
    int tag;
};
// No file level contains the execute bit (1), because for files that bit belongs to the separate
// checkbox.
constexpr AccessLevel fileAccessLevels[] = {{"None", 0}, {"Read only", 4}, {"Read and write", 6}};
// A folder's execute bit grants entry, so it is part of the level: 4 lists names, 5 (4 + 1) also
// reaches the files, and 7 adds writing.
constexpr AccessLevel folderAccessLevels[] = {
    {"None", 0}, {"List only", 4}, {"Access files", 5}, {"Create and delete files", 7}};

// The digit goes into the item data, so readers depend on the tag and not on the position or the
// translated title. With keep, the first entry carries -1, which applyChanges skips.
void fillAccessLevels(QComboBox& box, bool folders, bool keep) {
    box.clear();
    if (keep)
        box.addItem(qs(L("Keep unchanged")), -1);
    if (folders)
        for (const auto& level : folderAccessLevels)
            box.addItem(qs(L(level.title)), level.tag);
    else
        for (const auto& level : fileAccessLevels)
            box.addItem(qs(L(level.title)), level.tag);
}

// An empty choice reads as -1, the same as "Keep unchanged", so callers need one test for both.
int selectedAccessTag(const QComboBox& box) {
    return box.currentIndex() < 0 ? -1 : box.currentData().toInt();
}

// Qt's standard item model keeps an item's flags under the role just below UserRole. Storing 0
// there clears them all, so the entry stays visible but can't be picked; an invalid QVariant
// brings back the default flags.
void setPopUpItemEnabled(QComboBox& box, int index, bool enabled) {
    box.setItemData(index, enabled ? QVariant() : QVariant(0), Qt::UserRole - 1);
}

// For 0644 the suffix is " · 0644". The dot takes two bytes in UTF-8, so even the six octal digits
// of the largest 16-bit value need 11 bytes with the terminator, which fits the buffer.
std::string permissionModeText(std::uint16_t mode) {
    char octal[16];
    std::snprintf(octal, sizeof octal, " \u00b7 %04o", unsigned(mode));
    return PermissionNames::symbolic(mode) + octal;
}

QLabel* wrappingLabel(const std::string& text, QWidget* parent, const char* name) {
    auto* made = new QLabel(qs(text), parent);
    made->setObjectName(name);
    made->setWordWrap(true);
    return made;
}

// A null color removes the style sheet, and the label falls back to its normal text color.
void tintLabel(QLabel& label, const char* color) {
    label.setStyleSheet(color ? QString("color: %1").arg(color) : QString());
}

} // namespace

// The Permissions tab.

void PropertiesWindow::buildPermissions(QWidget* tab) {
    // The handlers here listen to activated and clicked, which report the user's own actions.
    // configurePermissions can therefore fill and select entries in code without marking anything
    // as edited.
    permissions_.owner = new QLabel(tab);
    permissions_.owner->setObjectName("permissionsOwner");
    permissions_.group = new QComboBox(tab);
    permissions_.group->setObjectName("permissionsGroup");
    permissions_.group->setAccessibleName(qs(L("File group")));
    // The button callbacks below are plain functions with no receiver that Qt could disconnect, so
    // they test this token before they touch the window.
    auto alive = weak();
    connect(permissions_.group, QOverload<int>::of(&QComboBox::activated), this, [this] {
        edits_.groupChanged = true;
        updateApply();
    });
    const char* names[] = {"ownerAccess", "groupAccess", "othersAccess"};
    const char* labels[] = {"Owner access", "Group access", "Others access"};
    // The index runs owner, group, others, and the rest of the code turns it into a shift of 6 - 3
    // * i. Changing the order of the boxes would move bits to the wrong class.
    for (int i = 0; i < 3; ++i) {
        permissions_.access[std::size_t(i)] = new QComboBox(tab);
        permissions_.access[std::size_t(i)]->setObjectName(names[i]);
        permissions_.access[std::size_t(i)]->setAccessibleName(qs(L(labels[i])));
        connect(permissions_.access[std::size_t(i)], QOverload<int>::of(&QComboBox::activated),
                this, [this, i] { changedAccess(i); });
    }
    permissions_.executable = new QCheckBox(qs(L("Allow executing as a program")), tab);
    permissions_.executable->setObjectName("permissionsExecutable");
    // The third state is needed to show a selection whose execute bits differ or are set for some
    // classes but not for others.
    permissions_.executable->setTristate(true);
    connect(permissions_.executable, &QCheckBox::clicked, this, [this] {
        edits_.executeChanged = true;
        // Qt cycles a tristate box from unchecked through partial to checked. A click on an
        // unchecked box would thus stop at partial, which isn't a choice the user can apply, so it
        // is moved on to checked. setCheckState doesn't emit clicked, so this handler isn't
        // entered again.
        if (permissions_.executable->checkState() == Qt::PartiallyChecked)
            permissions_.executable->setCheckState(Qt::Checked);
        updateApply();
    });
    permissions_.note = wrappingLabel(L("Reading permissions…"), tab, "permissionNote");
    permissions_.enclosed = new ActionButton(
        L("Change Permissions for Enclosed Items…"), "",
        [this, alive] {
            if (!alive.expired())
                changeEnclosed();
        },
        tab);
    permissions_.enclosed->setObjectName("permissionsEnclosed");

    auto* stack = new QVBoxLayout(tab);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);
    stack->addWidget(formRow(L("Owner"), permissions_.owner));
    stack->addWidget(formRow(L("Group"), permissions_.group));
    stack->addWidget(formRow(L("Owner access"), permissions_.access[0]));
    stack->addWidget(formRow(L("Group access"), permissions_.access[1]));
    stack->addWidget(formRow(L("Others"), permissions_.access[2]));
    stack->addWidget(permissions_.executable);
    stack->addWidget(permissions_.note);
    stack->addWidget(permissions_.enclosed, 0, Qt::AlignLeft);
    stack->addStretch(1);
    // This also disables permissions_.apply, which isn't created in this method, so that button
    // must exist before the tab is built.
    lockPermissions();
    // lockPermissions has just written its own text into the note; this puts the waiting text back
    // until the details arrive.
    permissions_.note->setText(qs(L("Reading permissions…")));
}

// Leaves the chosen values as they are and blocks input. configurePermissions decides afresh which
// controls to enable when it next runs.
void PropertiesWindow::lockPermissions() {
    permissions_.note->setText(qs(L("Permissions are unavailable.")));
    for (QWidget* control : std::initializer_list<QWidget*>{
             permissions_.group, permissions_.access[0], permissions_.access[1],
             permissions_.access[2], permissions_.executable, permissions_.apply,
             permissions_.enclosed})
        control->setEnabled(false);
}

// Refills the tab from fresh details and forgets pending edits, since their mask belonged to the
// values shown before. A box shows a value if all entries agree on it and otherwise rests on "Keep
// unchanged".
void PropertiesWindow::configurePermissions(const PropertiesDetails& details) {
    edits_.modeMask = 0;
    edits_.groupChanged = false;
    edits_.executeChanged = false;
    const auto& entries = details.entries;
    // all_of is true for an empty list, so common below tests for emptiness itself before it reads
    // entries.front().
    const auto all = [&](auto test) { return std::all_of(entries.begin(), entries.end(), test); };
    const bool allFolders = all([](const PermissionEntry& e) { return e.directory; });
    // Files and folders use different levels and bit masks, so a mixed selection can be shown but
    // not edited.
    const bool uniform = allFolders || all([](const PermissionEntry& e) { return !e.directory; });
    // Both sets of bindings are required because permissionJob refuses to build a job without
    // them.
    const bool editable = selectionBindings_ && parentBindings_ && uniform &&
                          all([](const PermissionEntry& e) { return e.editable; });
    const auto common = [&](auto value) {
        return !entries.empty() &&
               all([&](const PermissionEntry& e) { return value(e) == value(entries.front()); });
    };

    permissions_.owner->setText(common([](const PermissionEntry& e) { return e.owner; })
                                    ? qs(entries.front().owner)
                                    : qs(L("Multiple owners")));

    // The first entry added to the emptied box becomes current, so "Keep unchanged" is what
    // remains selected when the groups differ.
    permissions_.group->clear();
    permissions_.group->addItem(qs(L("Keep unchanged")), -1);
    for (const auto& offered : details.groups)
        permissions_.group->addItem(qs(offered.name), qlonglong(offered.id));
    if (common([](const PermissionEntry& e) { return e.groupID; })) {
        const auto id = qlonglong(entries.front().groupID);
        // The items may belong to a group that isn't among those offered. It is added so that the
        // box can show it, and disabled so that the user can't choose it again after switching
        // away.
        if (permissions_.group->findData(id) < 0) {
            permissions_.group->addItem(qs(entries.front().group), id);
            setPopUpItemEnabled(*permissions_.group, permissions_.group->count() - 1, false);
        }
        permissions_.group->setCurrentIndex(permissions_.group->findData(id));
    }
    permissions_.group->setEnabled(editable);

    // For files the execute bit is masked out and left to the checkbox, so a file digit of 7 shows
    // as 6, "Read and write". Folders compare all three bits.
    const int bits = allFolders ? 7 : 6;
    for (int i = 0; i < 3; ++i) {
        auto& box = *permissions_.access[std::size_t(i)];
        fillAccessLevels(box, allFolders, true);
        // Gives 6 for the owner, 3 for the group and 0 for others, the positions of their digits
        // in the mode.
        const int shift = 6 - 3 * i;
        // If the digits differ, the freshly filled box stays on its first entry, "Keep unchanged".
        if (common([&](const PermissionEntry& e) { return (e.mode >> shift) & bits; })) {
            const int value = (entries.front().mode >> shift) & bits;
            // A digit without a level of its own gets an extra entry. A file with mode 0620 has 2
            // for its group, which no file level covers, so the box shows "Custom (2)" instead of
            // a wrong level.
            if (box.findData(value) < 0)
                box.addItem(qs(L("Custom (%@)", std::to_string(value))), value);
            box.setCurrentIndex(box.findData(value));
        }
        box.setEnabled(editable);
    }

    // Folders have their execute bit inside the access levels, so a second control for it would
    // compete with the boxes.
    permissions_.executable->setVisible(!allFolders);
    permissions_.executable->setEnabled(editable);
    const bool sameExecute = common([](const PermissionEntry& e) { return e.mode & 0111; });
    // -1 stands for entries that disagree. Checked means that all three classes have the bit: 0755
    // gives 0111 and is checked, 0644 gives 0 and is unchecked, while 0744 gives 0100 and shows as
    // partial.
    const int execute = sameExecute ? entries.front().mode & 0111 : -1;
    permissions_.executable->setCheckState(execute == 0      ? Qt::Unchecked
                                           : execute == 0111 ? Qt::Checked
                                                             : Qt::PartiallyChecked);

    // The whole mode is compared here, so entries that agree in each box can still be "Mixed
    // permissions" if a bit outside the boxes differs.
    std::string note = common([](const PermissionEntry& e) { return e.mode; })
                           ? permissionModeText(entries.front().mode)
                           : L("Mixed permissions");
    if (std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.hasACL; }))
        note += L("\nAccess control rules are also present. These controls change basic "
                  "permissions.");
    if (!editable)
        note += uniform ? L("\nOnly the owner can change permissions. Symbolic links are "
                            "read-only.")
                        : L("\nSelect files or folders separately to edit their access.");
    if (!selectionBindings_ || !parentBindings_)
        note += L("\nRefresh the folder and reopen Properties to load complete file details "
                  "before editing.");
    permissions_.note->setText(qs(note));
    permissions_.enclosed->setVisible(allFolders);
    // Details can arrive while a job of this window is pending; the button then stays disabled.
    permissions_.enclosed->setEnabled(editable && !pendingJob_);
    // The edits were reset above, so there is nothing to apply until updateApply sees a new one.
    permissions_.apply->setEnabled(false);
}

// Records which bits the user touched, not their value, which applyChanges reads from the box
// later. For files, index 1 adds 6 << 3 = 0060; for folders it adds 7 << 3 = 0070. Bits stay in
// the mask even if the user goes back to "Keep unchanged".
void PropertiesWindow::changedAccess(int index) {
    const int bits =
        details_ && !details_->entries.empty() && details_->entries.front().directory ? 7 : 6;
    edits_.modeMask |= std::uint16_t(bits << (6 - 3 * index));
    updateApply();
}

// Needs complete bindings, no binding failure, no job under way and at least one edit. It must be
// called after each change to edits_, as nothing else here enables the button.
void PropertiesWindow::updateApply() {
    permissions_.apply->setEnabled(
        details_ && selectionBindings_ && parentBindings_ && !bindingFailure_ && !pendingJob_ &&
        (edits_.modeMask != 0 || edits_.groupChanged || edits_.executeChanged));
}

// Builds mode and mask side by side. If the boxes of a file read 6, 4, 4 and the user touched the
// group alone, mode becomes 0644 and mask 0060, so the mask tells which digits are meant.
void PropertiesWindow::applyChanges() {
    if (pendingJob_ || !details_ || details_->entries.empty())
        return;
    const int bits = details_->entries.front().directory ? 7 : 6;
    std::uint16_t mode = 0, mask = 0;
    for (int i = 0; i < 3; ++i) {
        const int shift = 6 - 3 * i;
        const int tag = selectedAccessTag(*permissions_.access[std::size_t(i)]);
        // "Keep unchanged" adds nothing to either value, even if the box was touched before.
        if (tag < 0)
            continue;
        // Untouched classes drop out here, since edits_.modeMask has no bits for them.
        mask |= std::uint16_t((bits << shift) & edits_.modeMask);
        mode |= std::uint16_t(tag << shift);
    }
    // The checkbox sets or clears the bit for all three classes together. With the mask at 0111
    // and no such bits in mode, the change means removal.
    if (edits_.executeChanged) {
        mask |= 0111;
        if (permissions_.executable->checkState() == Qt::Checked)
            mode |= 0111;
    }
    PermissionChange change;
    const qlonglong groupTag = permissions_.group->currentIndex() < 0
                                   ? -1
                                   : permissions_.group->currentData().toLongLong();
    // A touched group box that is back on "Keep unchanged" has tag -1 and doesn't count. If no
    // mode bit is meant either, there is nothing to submit.
    if (edits_.groupChanged && groupTag >= 0)
        change.group = std::uint32_t(groupTag);
    else if (mask == 0)
        return;
    // A change of the group alone leaves the mode unassigned, so it can't be taken for a request
    // to set mode 0.
    if (mask != 0)
        change.mode = mode;
    change.mask = mask;
    // The map has to exist before it is filled. permissionJob refuses a change without it or with
    // other contents than the inspected identities.
    change.identities.emplace();
    for (const auto& entry : details_->entries)
        (*change.identities)[entry.path] = entry.identity;
    submit(change);
}

// Opens the dialog and returns at once; the choice is handled in the finished handler below. Both
// modes are sent complete, without a mask, because the enclosed items have no common starting
// value to keep.
void PropertiesWindow::changeEnclosed() {
    if (!details_ || pendingJob_)
        return;
    auto* alert = new QMessageBox(this);
    alert->setObjectName("enclosedAlert");
    // The alert frees itself and the boxes it owns after closing, so nothing may hold on to them
    // beyond the finished handler.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setText(qs(L("Change permissions for enclosed items")));
    alert->setInformativeText(
        qs(L("Apply these access settings to all files and folders inside the selected folders. "
             "Executable flags on files are preserved. Symbolic links are skipped.")));
    auto* confirm = alert->addButton(qs(L("Apply to Enclosed Items")), QMessageBox::AcceptRole);
    confirm->setObjectName("confirm");
    alert->addButton(qs(L("Cancel")), QMessageBox::RejectRole)->setObjectName("cancel");

    auto* accessory = new QWidget(alert);
    accessory->setFixedSize(360, 235);
    auto* stack = new QVBoxLayout(accessory);
    stack->setSpacing(10);
    std::array<std::array<QComboBox*, 3>, 2> boxes{};
    const char* sections[] = {"Files", "Folders"};
    const char* rows[] = {"Owner", "Group", "Others"};
    // The starting values amount to 0644 for files and 0755 for folders. Each digit must exist
    // among the levels, or findData would return -1 and leave the box without a choice.
    const int initial[2][3] = {{6, 4, 4}, {7, 5, 5}};
    for (int s = 0; s < 2; ++s) {
        auto* title = new QLabel(qs(L(sections[s])), accessory);
        QFont font = title->font();
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        stack->addWidget(title);
        for (int r = 0; r < 3; ++r) {
            auto* box = new QComboBox(accessory);
            box->setObjectName(QString("%1%2").arg(s ? "folder" : "file").arg(rows[r]));
            box->setFixedWidth(210);
            box->setAccessibleName(qs(L("%@ — %@ access", L(sections[s]), L(rows[r]))));
            // There is no "Keep unchanged" entry here, so the tags read later are never negative
            // and can be shifted.
            fillAccessLevels(*box, s == 1, false);
            box->setCurrentIndex(box->findData(initial[s][r]));
            boxes[std::size_t(s)][std::size_t(r)] = box;
            stack->addWidget(formRow(L(rows[r]), box));
        }
    }
    // A message box offers no place for extra controls, but its layout is a grid in Qt. The boxes
    // go into a new row below the existing ones, across all columns.
    if (auto* grid = qobject_cast<QGridLayout*>(alert->layout()))
        grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());

    // Copied now, so the change describes the items the user was asked about. If the window has
    // inspected other identities by the time of the answer, permissionJob rejects the change.
    std::map<std::string, std::string> identities;
    for (const auto& entry : details_->entries)
        identities[entry.path] = entry.identity;
    auto alive = weak();
    connect(alert, &QMessageBox::finished, this, [this, alive, alert, confirm, boxes, identities] {
        // The window may have gone or been dismissed while the alert was open, so the token is
        // tested before any member is read. Closing the alert in another way than by the confirm
        // button changes nothing.
        if (alive.expired() || dismissed_ || alert->clickedButton() != confirm)
            return;
        // Joins three digits into one mode: 6, 4, 4 are shifted by 6, 3 and 0 and give 0644.
        const auto combined = [&](const std::array<QComboBox*, 3>& section) {
            std::uint16_t mode = 0;
            for (int i = 0; i < 3; ++i)
                mode |= std::uint16_t(selectedAccessTag(*section[std::size_t(i)]) << (3 * (2 - i)));
            return mode;
        };
        PermissionChange change;
        change.fileMode = combined(boxes[0]);
        change.folderMode = combined(boxes[1]);
        change.identities = identities;
        submit(change);
    });
    alert->open();
}

// Last gate before the queue: it throws unless the window is still open, its bindings are complete
// and the change names exactly the identities that were inspected. submit catches the exception
// and shows its text.
Job PropertiesWindow::permissionJob(const PermissionChange& change) const {
    if (dismissed_ || !details_ || bindingFailure_ || !selectionBindings_ || !parentBindings_ ||
        !inspectedIdentities_ || !change.identities || *change.identities != *inspectedIdentities_)
        throw ServiceError(
            L("Reopen Properties and select the items again before changing permissions."));
    Job job =
        Job::make(OperationKind::permissions, selection_.paths, "", std::nullopt, app_.clock());
    job.sourceIdentities = selectionBindings_;
    job.parentIdentities = parentBindings_;
    job.permissionChange = change;
    // Runs last because it examines the bindings that were just put into the job.
    FileSelection::validateBindings(job);
    return job;
}

// The job is built first, so a refused change leaves the window as it was and the user can still
// edit.
void PropertiesWindow::submit(const PermissionChange& change) {
    std::optional<Job> job;
    try {
        job = permissionJob(change);
    } catch (const std::exception& error) {
        return showFailure(error.what());
    }
    if (!app_.operations())
        return;
    // The id is read before the job is moved into the queue below. Setting it first also makes
    // updateApply and the two change methods refuse a second job.
    pendingJob_ = job->id;
    permissions_.apply->setEnabled(false);
    permissions_.enclosed->setEnabled(false);
    permissions_.result->setText(
        qs(L("Changing permissions… Progress is available in File Operations.")));
    app_.operations()->enqueue(std::move(*job));
}

// The SHA-256 tab.

void PropertiesWindow::buildChecksum(QWidget* tab) {
    checksum_.status =
        wrappingLabel(L("Select one ordinary file to calculate SHA-256."), tab, "checksumStatus");
    checksum_.progress = new QProgressBar(tab);
    checksum_.progress->setObjectName("checksumProgress");
    // Progress is shown in thousandths; startChecksum scales the byte counts to this range.
    checksum_.progress->setRange(0, 1000);
    checksum_.progress->setValue(0);
    checksum_.progress->setTextVisible(false);
    checksum_.value = wrappingLabel("", tab, "checksumValue");
    checksum_.value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Sized so that the 64 digits fit the tab's width on one line.
    mono.setPixelSize(12);
    checksum_.value->setFont(mono);
    auto alive = weak();
    checksum_.calculate = new ActionButton(
        L("Calculate"), "",
        [this, alive] {
            if (!alive.expired())
                startChecksum();
        },
        tab);
    checksum_.calculate->setObjectName("checksumCalculate");
    checksum_.cancel = new ActionButton(
        L("Cancel"), "",
        [this, alive] {
            if (!alive.expired())
                stopChecksum();
        },
        tab);
    checksum_.cancel->setObjectName("checksumCancel");
    checksum_.copy = new ActionButton(
        L("Copy Checksum"), "",
        [this, alive] {
            if (!alive.expired())
                copyChecksum();
        },
        tab);
    checksum_.copy->setObjectName("checksumCopy");
    // Nothing can be calculated, cancelled or copied until acceptChecksumInput has taken an input.
    for (auto* button : {checksum_.calculate, checksum_.cancel, checksum_.copy})
        button->setEnabled(false);
    checksum_.expected = new QLineEdit(tab);
    checksum_.expected->setObjectName("checksumExpected");
    checksum_.expected->setPlaceholderText(qs(L("Expected SHA-256 checksum")));
    // The label is reset first because updateChecksumVerification returns without touching it when
    // the field is empty or no digest exists. An old verdict would otherwise stay next to the new
    // text.
    connect(checksum_.expected, &QLineEdit::textChanged, this, [this] {
        resetVerification();
        updateChecksumVerification();
    });
    checksum_.verification = wrappingLabel(L("Enter an expected SHA-256 checksum to compare."), tab,
                                           "checksumVerification");
    QFont small = checksum_.verification->font();
    small.setPointSize(11);
    checksum_.verification->setFont(small);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(checksum_.calculate);
    buttons->addWidget(checksum_.cancel);
    buttons->addWidget(checksum_.copy);
    buttons->addStretch(1);
    auto* stack = new QVBoxLayout(tab);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);
    stack->addWidget(checksum_.status);
    stack->addWidget(checksum_.progress);
    stack->addWidget(checksum_.value);
    stack->addLayout(buttons);
    stack->addWidget(formRow(L("Expected checksum"), checksum_.expected));
    stack->addWidget(checksum_.verification);
    stack->addStretch(1);
}

// Needs at least one entry. The first accepted input is kept for the life of the window: if later
// details offer another one or none, the checksum is given up for good, and otherwise the input is
// checked against the selection's bindings.
void PropertiesWindow::acceptChecksumInput(const PropertiesDetails& details) {
    const auto& offered = details.entries.front().checksumInput;
    if (checksumRun_.input && offered != checksumRun_.input) {
        // Closes the branch below, so details that arrive later can't bring the calculation back.
        checksumRun_.invalidated = true;
        stopChecksum();
        // A run that is still ending enables Calculate only if an input exists, so dropping it
        // keeps the button disabled afterwards too.
        checksumRun_.input.reset();
        checksum_.calculate->setEnabled(false);
        checksum_.status->setText(qs(L(
            "The file or its containing folder changed. Reopen Properties to calculate SHA-256.")));
    } else if (!checksumRun_.invalidated && selection_.paths.size() == 1 && offered) {
        const auto& path = details.entries.front().path;
        // A missing map, a missing key and a different identity all count as not bound.
        const auto bound = [](const std::optional<IdentityMap>& map, const std::string& key,
                              const std::string& value) {
            if (!map)
                return false;
            const auto found = map->find(key);
            return found != map->end() && found->second == value;
        };
        // The file and its folder must both be the ones the selection was bound to; the folder is
        // looked up under the path without its last component.
        bool valid =
            bound(selectionBindings_, path, offered->entryIdentity) &&
            bound(parentBindings_, PathText::deletingLastComponent(path), offered->parentIdentity);
        try {
            offered->validate();
        } catch (const std::exception&) {
            valid = false;
        }
        if (valid) {
            // Details that offer the same input again leave the status alone, so they don't
            // overwrite progress or a result.
            if (!checksumRun_.input) {
                checksumRun_.input = offered;
                checksum_.status->setText(qs(L("Ready to calculate SHA-256.")));
            }
            checksum_.calculate->setEnabled(checksumRun_.input && !checksumRun_.task);
        }
    }
    setChecksumTabVisible(bool(checksumRun_.input));
}

// Can be called repeatedly with the same value, as indexOf gives -1 for a page that isn't shown.
// removeTab doesn't delete the page, so its widgets keep their state and it can be added again.
void PropertiesWindow::setChecksumTabVisible(bool visible) {
    const int index = tabs_->indexOf(checksum_.tab);
    if (visible && index < 0)
        tabs_->addTab(checksum_.tab, qs(L("SHA-256")));
    else if (!visible && index >= 0)
        tabs_->removeTab(index);
}

// Choosing the tab starts the calculation if there is no digest yet. Coming back to a finished
// result doesn't repeat the work, while a failed or cancelled run is tried again.
void PropertiesWindow::tabSelected(int index) {
    if (index >= 0 && tabs_->widget(index) == checksum_.tab && !checksumRun_.current)
        startChecksum();
}

void PropertiesWindow::resetVerification() {
    checksum_.verification->setText(qs(L("Enter an expected SHA-256 checksum to compare.")));
    tintLabel(*checksum_.verification, nullptr);
}

// Does nothing while a run is active, so there is at most one. Results of an earlier run are
// cleared before the task starts.
void PropertiesWindow::startChecksum() {
    auto client = app_.client();
    if (dismissed_ || checksumRun_.task || !checksumRun_.input || selection_.paths.size() != 1 ||
        !client)
        return;
    auto request = WorkerRequest::make(Service::checksum, selection_.paths.front());
    request.checksumInput = checksumRun_.input;
    request.lowPriority = true;
    const Uuid id = request.id;
    // The coroutine compares this id with its own after waiting, and leaves the window's state
    // alone if it no longer belongs to the current run.
    checksumRun_.id = id;
    checksumRun_.stopping = false;
    checksumRun_.current.reset();
    checksum_.value->clear();
    resetVerification();
    checksum_.progress->setValue(0);
    checksum_.status->setText(qs(L("Calculating SHA-256…")));
    checksum_.calculate->setEnabled(false);
    checksum_.copy->setEnabled(false);
    checksum_.cancel->setEnabled(true);
    auto alive = weak();
    checksumRun_.task =
        Task::start(app_.mainExecutor(), [this, alive, client, request, id]() -> Awaitable<void> {
            if (alive.expired())
                co_return;
            std::optional<std::string> digest, message;
            bool completed = false, cancelled = false;
            // The token comes first, because the other tests read members of a window that may be
            // gone.
            const auto stop = [&] {
                return alive.expired() || dismissed_ || checksumRun_.id != id ||
                       checksumRun_.stopping;
            };
            try {
                auto stream = co_await client->start(request);
                while (auto event = co_await stream.next()) {
                    if (stop())
                        break;
                    const auto& reply = event->checksum;
                    if (event->kind == EventKind::checksumProgress && reply) {
                        // An empty file has a total of 0 and would divide by zero, so it shows 0.
                        // Otherwise 512 of 2048 bytes give 250 of 1000.
                        checksum_.progress->setValue(
                            reply->totalBytes > 0
                                ? int(1000.0 * double(reply->bytesRead) / double(reply->totalBytes))
                                : 0);
                        checksum_.status->setText(
                            qs(L("Calculating SHA-256: %@ of %@", fileByteCount(reply->bytesRead),
                                 fileByteCount(reply->totalBytes))));
                    } else if (event->kind == EventKind::checksumResult) {
                        digest = reply ? reply->digest : std::nullopt;
                    } else if (event->kind == EventKind::checksumFailure) {
                        message.reset();
                        if (reply && reply->failure)
                            message = checksumFailureMessage(*reply->failure);
                    } else if (event->kind == EventKind::error) {
                        message = event->message.value_or(
                            "The file could not be read completely. No checksum was accepted.");
                    } else if (event->kind == EventKind::complete) {
                        // The digest counts only if this event arrives too, so a stream that
                        // breaks off after the result isn't taken as a success.
                        completed = true;
                    }
                }
            } catch (...) {
                // A cancellation isn't an error and gets its own status text below, without a
                // message.
                cancelled = isCancellation(std::current_exception());
                if (!cancelled)
                    message = failureText(
                        std::current_exception(),
                        "The file could not be read completely. No checksum was accepted.");
            }
            // Reached on every way out of the loop, including exceptions. Calculate is enabled
            // only after this wait, and client and id are held by the coroutine, so it works even
            // when the window is gone.
            co_await client->cancelAndWait(id);
            // The window may have closed during the wait, so nothing of it may be read before this
            // test.
            if (alive.expired() || checksumRun_.id != id)
                co_return;
            checksumRun_.id.reset();
            checksumRun_.task = {};
            checksum_.cancel->setEnabled(false);
            checksum_.calculate->setEnabled(!dismissed_ && checksumRun_.input);
            if (dismissed_)
                co_return;
            // Tested before the digest: a stop the user asked for wins even if the result had
            // already arrived.
            if (cancelled || checksumRun_.stopping) {
                checksum_.status->setText(qs(L("Checksum calculation cancelled.")));
            } else if (digest && completed && !message) {
                checksum_.value->setText(qs(*digest));
                // Must be set before updateChecksumVerification runs, which compares the expected
                // text with it.
                checksumRun_.current = digest;
                checksum_.progress->setValue(1000);
                checksum_.status->setText(qs(L("SHA-256 calculated.")));
                checksum_.copy->setEnabled(true);
                updateChecksumVerification();
            } else {
                checksumRun_.current.reset();
                resetVerification();
                checksum_.status->setText(qs(L(message.value_or(
                    "The file could not be read completely. No checksum was accepted."))));
            }
        });
}

// Also serves to discard a finished result: the digest and verdict are cleared in any case, and
// the method ends there if no run is active.
void PropertiesWindow::stopChecksum() {
    checksumRun_.current.reset();
    checksum_.value->clear();
    checksum_.copy->setEnabled(false);
    resetVerification();
    if (!checksumRun_.id)
        return;
    // Makes the run's loop break at its next event and its end report a cancellation.
    checksumRun_.stopping = true;
    // The task is not cancelled: its own finish awaits the worker's end and reports the stop.
    checksum_.cancel->setEnabled(false);
    checksum_.status->setText(qs(L("Stopping checksum calculation…")));
    // Captures the client and the id but not the window, so the request is ended even if the
    // window closes first.
    if (auto client = app_.client())
        Task::detach(app_.mainExecutor(), [client, id = *checksumRun_.id]() -> Awaitable<void> {
            co_await client->cancelAndWait(id);
        });
}

// The format is checked even before a digest exists, so a typing mistake shows at once; the
// comparison waits for the digest. Surrounding whitespace is ignored.
void PropertiesWindow::updateChecksumVerification() {
    const QString expected = checksum_.expected->text().trimmed();
    if (expected.isEmpty())
        return;
    // SHA-256 yields 32 bytes, which are 64 hexadecimal digits.
    const bool hex =
        expected.size() == 64 && std::all_of(expected.begin(), expected.end(), [](QChar c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
    if (!hex) {
        checksum_.verification->setText(
            qs(L("Enter exactly 64 hexadecimal digits, with optional surrounding whitespace.")));
        return tintLabel(*checksum_.verification, "red");
    }
    if (!checksumRun_.current)
        return;
    // The expected text is lowered and the digest is not, so upper-case input matches as long as
    // the worker delivers lower-case digits.
    const bool matches = expected.toLower().toStdString() == *checksumRun_.current;
    checksum_.verification->setText(
        qs(matches ? L("Expected checksum matches.") : L("Expected checksum does not match.")));
    tintLabel(*checksum_.verification, matches ? "green" : "red");
}

void PropertiesWindow::copyChecksum() {
    if (dismissed_ || !checksum_.copy->isEnabled() || checksum_.value->text().isEmpty())
        return;
    QApplication::clipboard()->clear();
    QApplication::clipboard()->setText(checksum_.value->text());
}

} // namespace ferrowin
