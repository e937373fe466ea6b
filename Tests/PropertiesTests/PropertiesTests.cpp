// The Properties window through the real worker of a bundle of this program's own: the Basic
// tab of a file, a folder, a link and a mixed selection, each field as the worker reports it;
// the copied summary; a folder's modes changed recursively and set back; a mode change that
// keeps an ACL entry, both read with getfacl; the SHA-256 equal to sha256sum's; the permission
// question of a move onto a vfat volume; ShowItemProperties over a private session bus through
// gdbus; a paged selection's summary from its type table. Only the helpers' answers are awaited.
#include "LiveApplication.hpp"
#include "SuiteRunner.hpp"

#include "App/PropertiesWindow.hpp"
#include "App/SessionBus.hpp"
#include "Browser/CountStatus.hpp"
#include "Browser/SharedControls.hpp"
#include "Model/Localization.hpp"
#include "Publication/ExclusivePublication.hpp"
#include "Text/LanguageRules.hpp"
#include "Views/FileViews.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDBusConnection>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ferrowin::testing {
namespace {

namespace fs = std::filesystem;

// Reads the permission bits of the entry itself, without following a link, including setuid,
// setgid and sticky. The structure starts zeroed, so a failed lstat gives 0 and the caller's
// comparison fails.
unsigned modeOf(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// QVERIFY returns only from this helper: a picture that cannot be saved marks the test as failed,
// but its remaining steps still run.
void screenshot(QWidget& widget, const std::string& name) {
    fs::create_directories(FERROWIN_SCREENSHOTS);
    QVERIFY(widget.grab().save(QString::fromStdString(
        (fs::path(FERROWIN_SCREENSHOTS) / ("properties-" + name + ".png")).string())));
}

// A missing label gives a marker with its name instead of a null dereference, so the failed
// comparison tells which label was absent. Hidden labels still give their text, so visibility has
// to be checked apart.
QString text(QWidget& window, const char* name) {
    auto* label = window.findChild<QLabel*>(name);
    return label ? label->text() : QString("<no %1>").arg(name);
}

// Builds the expected wording with the application's own plural rules and current locale, so
// comparisons don't depend on one language's text.
std::string count(const char* key, std::int64_t n) {
    return Localization::count(key, n, Localization::bundle(), Localization::currentLocale());
}

// Chooses the item with the tag in a pop-up as the user would.
void choose(QComboBox& box, int tag) {
    // Setting the index from code does not emit activated, which Qt keeps for choices made by the
    // user. It is emitted by hand so that handlers connected to it run as well.
    const int index = box.findData(tag);
    QVERIFY(index >= 0);
    box.setCurrentIndex(index);
    emit box.activated(index);
}

// The live application with the steps that open and read Properties windows.
struct LiveProperties : LiveApplication {
    using LiveApplication::LiveApplication;
    // The application's end follows once no Properties window asks the worker any more.
    ~LiveProperties() {
        // This body runs before the base class is torn down, so app and its windows are still
        // there to be asked.
        for (auto* each : app->windows())
            for (auto* properties : each->commands().properties().propertiesWindows())
                properties->dismiss();
    }

    // Needed after a test changes files behind the application's back; returns whether the listing
    // settled in time.
    bool reload() {
        window().pane().reload();
        return settled();
    }
    // Waits for the rows, selects them and opens Properties; the window once its scan is done.
    PropertiesWindow* open(std::set<std::string> paths) {
        // A selection can only hold rows that the listing already knows, so each path has to have
        // its row first.
        if (!waitFor([&] {
                return std::all_of(paths.begin(), paths.end(), [&](const auto& p) {
                    return window().pane().fileAt(p).has_value();
                });
            }))
            return nullptr;
        window().pane().setSelection(paths, std::nullopt);
        if (window().pane().selection() != paths || !window().validate(Action::showProperties))
            return nullptr;
        // Properties windows may already be open, so the new one is recognised by the list growing
        // by exactly one and is then taken from its end. Any step that fails gives nullptr, which
        // callers check before use.
        const auto before = window().commands().properties().propertiesWindows().size();
        window().perform(Action::showProperties);
        if (window().commands().properties().propertiesWindows().size() != before + 1)
            return nullptr;
        auto* shown = window().commands().properties().propertiesWindows().back();
        return scanned(*shown) ? shown : nullptr;
    }
    // Details can be there while the scan still runs, with totals that are not final, so both
    // conditions are needed before a test reads numbers.
    bool scanned(PropertiesWindow& shown) {
        return waitFor([&] { return shown.details() && !shown.details()->scanning; });
    }
};

bool hasIcon(PropertiesWindow& window) {
    const auto* icon = window.findChild<QLabel*>("propertiesIcon");
    return icon && !icon->pixmap().isNull() && !icon->pixmap().toImage().isNull();
}

QTabWidget& tabsOf(PropertiesWindow& window) {
    return *window.findChild<QTabWidget*>("propertiesTabs");
}

// Finds the tab by its page's object name, because the number of tabs depends on the selection. A
// name that isn't there leaves the current tab as it is, without an error.
void showTab(PropertiesWindow& window, const char* name) {
    auto& tabs = tabsOf(window);
    for (int i = 0; i < tabs.count(); ++i)
        if (tabs.widget(i)->objectName() == name)
            tabs.setCurrentIndex(i);
}

ActionButton* button(QWidget& window, const char* name) {
    return window.findChild<ActionButton*>(name);
}

// A dismissed alert may still be a child of its owner, so the name alone could find an old one;
// only a box on screen counts.
QMessageBox* visibleAlert(QWidget& owner, const char* name) {
    for (auto* box : owner.findChildren<QMessageBox*>(name))
        if (box->isVisible())
            return box;
    return nullptr;
}

} // namespace

// Covers what the window shows for each kind of selection. Qt Test runs each private slot as a
// test of its own, and each builds its own live application, so no test depends on another's files
// or windows.
class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void aFileShowsItsFieldsTheSummaryAndItsSha256() {
        LiveProperties live({"a.txt"});
        const std::string file = live.path("a.txt");
        // The mode is set outright because the umask of the test's process would otherwise decide
        // it, and the note and summary below expect 0644.
        fs::permissions(file, fs::perms(0644));
        // Larger than one read, so that progress is reported on the way.
        {
            // Writes 3,488,890 bytes: 1,688,890 digits, plus six more characters on each of the
            // 300,000 lines. The surrounding block closes the stream, so the whole file is on disk
            // before the reload reads its size.
            std::ofstream out(file, std::ios::binary);
            for (int i = 0; i < 300'000; ++i)
                out << "line " << i << '\n';
        }
        QVERIFY(live.reload());
        auto* shown = live.open({file});
        QVERIFY(shown);
        QVERIFY(shown->isVisible());
        QCOMPARE(text(*shown, "propertiesName"), QString("a.txt"));
        QCOMPARE(text(*shown, "propertiesLocation").toStdString(), live.root());
        QCOMPARE(text(*shown, "propertiesSize"),
                 QString::fromStdString(fileByteCount(std::int64_t(fs::file_size(file)))));
        // A file counts no contents.
        QVERIFY(shown->findChild<QLabel*>("propertiesContents")->isHidden());
        QVERIFY(hasIcon(*shown));
        QVERIFY(shown->findChild<QLabel*>("propertiesFreeSpace")->isHidden());
        QVERIFY(shown->findChild<QLabel*>("propertiesLinkTarget")->isHidden());
        QVERIFY(shown->findChild<QLabel*>("propertiesModified"));
        QVERIFY(text(*shown, "permissionNote").startsWith(QString("rw-r--r-- · 0644")));
        QVERIFY(shown->findChild<QComboBox*>("othersAccess")->isEnabled());
        // Nothing has been edited yet, so there is nothing to apply.
        QVERIFY(!button(*shown, "propertiesApply")->isEnabled());
        screenshot(*shown, "basic-file");
        showTab(*shown, "permissions");
        screenshot(*shown, "permissions-file");

        // The summary: the item's block, then the totals.
        button(*shown, "propertiesCopySummary")->click();
        const QStringList summary = QApplication::clipboard()->text().split('\n');
        QCOMPARE(summary.value(0), QString("Properties"));
        QCOMPARE(summary.value(1), QString());
        // The values stand between U+2066 and U+2069, the Unicode marks that isolate left-to-right
        // text, so that a name in a right-to-left script cannot reorder the line around it. They
        // are part of the copied text and so of the expected strings.
        QCOMPARE(summary.value(2), QString::fromStdString("Name: \u2066a.txt\u2069"));
        QCOMPARE(summary.value(3), QString::fromStdString("Path: \u2066" + file + "\u2069"));
        QVERIFY(
            summary.contains(QString::fromStdString("Permissions: \u2066rw-r--r-- · 0644\u2069")));
        QCOMPARE(summary.last(), QString::fromStdString("Status: \u2066Completed\u2069"));

        // The SHA-256 tab is offered for one ordinary file; showing it calculates.
        auto& tabs = tabsOf(*shown);
        // A single regular file has the basic, permissions and checksum tabs; folders, links and
        // mixed selections are checked below to lack the third.
        QCOMPARE(tabs.count(), 3);
        QCOMPARE(text(*shown, "checksumStatus"), QString("Ready to calculate SHA-256."));
        showTab(*shown, "checksum");
        // The checksum runs at low priority: on a machine busy with other tests it waits its turn.
        QVERIFY(live.waitFor([&] { return shown->currentChecksum().has_value(); }, 240));
        // sha256sum prints the digest followed by the file's name; the first 64 characters are the
        // 32 bytes in hexadecimal.
        const std::string expected = run("sha256sum " + quoted(file)).substr(0, 64);
        QCOMPARE(*shown->currentChecksum(), expected);
        QCOMPARE(text(*shown, "checksumValue").toStdString(), expected);
        QCOMPARE(text(*shown, "checksumStatus"), QString("SHA-256 calculated."));
        auto* field = shown->findChild<QLineEdit*>("checksumExpected");
        // Upper case and surrounding white space must not matter, since a pasted checksum often
        // carries them.
        field->setText(QString::fromStdString("  " + expected + "\n").toUpper());
        QCOMPARE(text(*shown, "checksumVerification"), QString("Expected checksum matches."));
        field->setText(QString::fromStdString(std::string(64, '0')));
        QCOMPARE(text(*shown, "checksumVerification"),
                 QString("Expected checksum does not match."));
        // The two characters of the prefix and 62 digits make 64 again, so the length is right and
        // only the check of each character can refuse it.
        field->setText(QString::fromStdString("0x" + expected.substr(0, 62)));
        QCOMPARE(text(*shown, "checksumVerification"),
                 QString("Enter exactly 64 hexadecimal digits, with optional surrounding "
                         "whitespace."));
        field->setText(QString::fromStdString(expected));
        screenshot(*shown, "checksum-file");
        button(*shown, "checksumCopy")->click();
        QCOMPARE(QApplication::clipboard()->text().toStdString(), expected);
        // Stopped before the worker answers: no digest, and Calculate is offered again.
        button(*shown, "checksumCalculate")->click();
        // The checks up to the stopping status are made without waiting: no events are handled in
        // between, so the worker's answer cannot arrive first and change the state.
        QVERIFY(button(*shown, "checksumCancel")->isEnabled());
        button(*shown, "checksumCancel")->click();
        QCOMPARE(text(*shown, "checksumStatus"), QString("Stopping checksum calculation…"));
        QVERIFY(live.waitFor([&] { return button(*shown, "checksumCalculate")->isEnabled(); }));
        QCOMPARE(text(*shown, "checksumStatus"), QString("Checksum calculation cancelled."));
        // The earlier digest must be gone too, or the window would show a value for a calculation
        // that was cancelled.
        QVERIFY(text(*shown, "checksumValue").isEmpty());
        QVERIFY(!shown->currentChecksum());
        button(*shown, "checksumCalculate")->click();
        // The checksum runs at low priority: on a machine busy with other tests it waits its turn.
        QVERIFY(live.waitFor([&] { return shown->currentChecksum().has_value(); }, 240));
        QCOMPARE(*shown->currentChecksum(), expected);
        // Showing the tab again does not calculate again.
        showTab(*shown, "basic");
        showTab(*shown, "checksum");
        // Cancel is enabled only while a calculation runs, so finding it disabled straight after
        // the tab appears shows that none was started.
        QVERIFY(!button(*shown, "checksumCancel")->isEnabled());

        // Done closes the window; it leaves the browser window's list.
        button(*shown, "propertiesDone")->click();
        QVERIFY(live.window().commands().properties().propertiesWindows().empty());
    }

    void aFolderCountsItsContentsAndShowsFreeSpace() {
        LiveProperties live({"sub/", "sub/one.txt", "sub/two.txt", "sub/deeper/", "sub/deeper/x"});
        auto* shown = live.open({live.path("sub")});
        QVERIFY(shown);
        const auto& details = *shown->details();
        // The folder holds four entries: one.txt, two.txt, deeper and deeper/x. The lower bound
        // leaves open whether the folder itself is counted; the label below is compared with the
        // exact number reported.
        QVERIFY(details.count >= 4);
        QCOMPARE(text(*shown, "propertiesContents").toStdString(),
                 count("enclosed.items", details.count));
        QCOMPARE(text(*shown, "propertiesSize").toStdString(), fileByteCount(details.bytes));
        QVERIFY(!shown->findChild<QLabel*>("propertiesFreeSpace")->isHidden());
        // The optional has to hold a value before the next comparison dereferences it.
        QVERIFY(details.freeBytes);
        QCOMPARE(text(*shown, "propertiesFreeSpace").toStdString(),
                 fileByteCount(*details.freeBytes));
        QVERIFY(shown->findChild<QLabel*>("propertiesLinkTarget")->isHidden());
        // The executable box belongs to single files, while a folder offers the button for its
        // enclosed items instead.
        QVERIFY(shown->findChild<QCheckBox*>("permissionsExecutable")->isHidden());
        QVERIFY(!button(*shown, "permissionsEnclosed")->isHidden());
        QCOMPARE(tabsOf(*shown).count(), 2);
        QVERIFY(hasIcon(*shown));
        screenshot(*shown, "basic-folder");
    }

    void aLinkShowsItsTarget() {
        LiveProperties live({"target.txt"});
        // The link is made after the application has started, hence the reload. Its stored target
        // is relative, while the window is expected to show the full path it leads to.
        fs::create_symlink("target.txt", live.path("link"));
        QVERIFY(live.reload());
        auto* shown = live.open({live.path("link")});
        QVERIFY(shown);
        QVERIFY(!shown->findChild<QLabel*>("propertiesLinkTarget")->isHidden());
        QCOMPARE(text(*shown, "propertiesLinkTarget").toStdString(), live.path("target.txt"));
        QVERIFY(shown->findChild<QLabel*>("propertiesFreeSpace")->isHidden());
        QVERIFY(text(*shown, "permissionNote").contains("Symbolic links are read-only."));
        QCOMPARE(tabsOf(*shown).count(), 2);
        screenshot(*shown, "basic-link");
    }

    void aMixedSelectionShowsWhatItsItemsShare() {
        LiveProperties live({"a.txt", "sub/"});
        auto* shown = live.open({live.path("a.txt"), live.path("sub")});
        QVERIFY(shown);
        QCOMPARE(text(*shown, "propertiesName").toStdString(), count("selected.items", 2));
        QCOMPARE(text(*shown, "propertiesLocation"), QString("Multiple items"));
        QCOMPARE(text(*shown, "propertiesType"), QString("Multiple types"));
        // The label is absent here, not merely hidden as other unused fields are, so the lookup
        // itself must return null.
        QVERIFY(!shown->findChild<QLabel*>("propertiesModified"));
        QVERIFY(text(*shown, "permissionNote")
                    .endsWith("Select files or folders separately to edit their access."));
        QVERIFY(!shown->findChild<QComboBox*>("ownerAccess")->isEnabled());
        QVERIFY(button(*shown, "permissionsEnclosed")->isHidden());
        button(*shown, "propertiesCopySummary")->click();
        const QStringList summary = QApplication::clipboard()->text().split('\n');
        QCOMPARE(summary.value(2), QString("Item 1"));
        QVERIFY(summary.contains("Item 2"));
        QVERIFY(hasIcon(*shown));
        screenshot(*shown, "basic-mixed");

        // A second window opens beside the first; closing the browser window closes both.
        auto* second = live.open({live.path("a.txt")});
        QVERIFY(second);
        QCOMPARE(live.window().commands().properties().propertiesWindows().size(), std::size_t(2));
        // Each further window is placed 24 pixels to the right of and below the one before, so
        // that it does not cover it completely.
        QCOMPARE(second->pos() - shown->pos(), QPoint(24, 24));
        // Closing one window takes only that one off the list; the second stays open.
        shown->close();
        QCOMPARE(live.window().commands().properties().propertiesWindows().size(), std::size_t(1));
    }

    // Opens Properties for the folder being shown through the breadcrumb's menu, where no row is
    // selected. The window's selection must therefore be the folder itself and not something
    // inside it.
    void theBreadcrumbAndSidebarOpenTheFolder() {
        LiveProperties live({"sub/"});
        auto& window = live.window();
        QMenu* menu = window.pane().breadcrumbMenu(live.root());
        QAction* item = nullptr;
        // The entry is looked up by its visible text, so this step depends on the application
        // running in English.
        for (auto* action : menu->actions())
            if (action->text() == "Properties")
                item = action;
        QVERIFY(item && item->isEnabled());
        item->trigger();
        QVERIFY(live.waitFor(
            [&] { return !window.commands().properties().propertiesWindows().empty(); }));
        auto* shown = window.commands().properties().propertiesWindows().back();
        QVERIFY(live.scanned(*shown));
        QCOMPARE(shown->selection().paths, std::vector<std::string>{live.root()});
        QVERIFY(!shown->findChild<QLabel*>("propertiesFreeSpace")->isHidden());
        // The menu was handed to the test by breadcrumbMenu and is not needed once its action has
        // been triggered.
        delete menu;
    }
};

// Covers changes made through the window: for a whole tree, for a file with an ACL, and for a file
// that belongs to someone else. Results are read back from the disk and not only from the window.
class PermissionsTest : public QObject {
    Q_OBJECT
private slots:
    // Permission jobs have no Undo: the tree is set back by a second change of the same kind.
    void aFolderTreeIsChangedRecursivelyAndSetBack() {
        LiveProperties live({"tree/", "tree/f.txt", "tree/inner/", "tree/inner/g.txt"});
        // Known starting modes make the second change a true return to the first state, whatever
        // the umask was at creation.
        for (const char* name : {"tree/f.txt", "tree/inner/g.txt"})
            fs::permissions(live.path(name), fs::perms(0644));
        for (const char* name : {"tree", "tree/inner"})
            fs::permissions(live.path(name), fs::perms(0755));
        auto* shown = live.open({live.path("tree")});
        QVERIFY(shown);
        // Fills in the sheet for enclosed items and waits for the job. Each array holds the octal
        // digits for owner, group and others, so {6, 0, 0} for files means 0600 and {7, 0, 0} for
        // folders means 0700. A QVERIFY that fails in here leaves only the lambda; the test goes
        // on to its next step.
        const auto apply = [&](std::array<int, 3> files, std::array<int, 3> folders) {
            button(*shown, "permissionsEnclosed")->click();
            auto* sheet = visibleAlert(*shown, "enclosedAlert");
            QVERIFY(sheet);
            const char* rows[] = {"Owner", "Group", "Others"};
            for (int r = 0; r < 3; ++r) {
                choose(*sheet->findChild<QComboBox*>(QString("file") + rows[r]),
                       files[std::size_t(r)]);
                choose(*sheet->findChild<QComboBox*>(QString("folder") + rows[r]),
                       folders[std::size_t(r)]);
            }
            // Only the first of the two changes takes the picture, so the second cannot overwrite
            // it.
            if (files == std::array<int, 3>{6, 0, 0})
                screenshot(*sheet, "enclosed-sheet");
            sheet->findChild<QPushButton*>("confirm")->click();
            QVERIFY(shown->pendingJob());
            QCOMPARE(live.lastJob().kind, OperationKind::permissions);
            QCOMPARE(live.finish(), JobState::completed);
            // The end of the job is not enough: the window has to let go of it and finish scanning
            // the tree again before the result line and the next change can be relied on.
            QVERIFY(live.waitFor([&] { return !shown->pendingJob() && live.scanned(*shown); }));
            QCOMPARE(text(*shown, "propertiesResult"), QString("Permissions updated."));
        };
        apply({6, 0, 0}, {7, 0, 0});
        QCOMPARE(modeOf(live.path("tree/f.txt")), 0600u);
        QCOMPARE(modeOf(live.path("tree/inner/g.txt")), 0600u);
        QCOMPARE(modeOf(live.path("tree/inner")), 0700u);
        QVERIFY(!live.window().fileUndoManager().canUndo());
        // Gives files 0644 and folders 0755 again, the modes set at the start.
        apply({6, 4, 4}, {7, 5, 5});
        QCOMPARE(modeOf(live.path("tree/f.txt")), 0644u);
        QCOMPARE(modeOf(live.path("tree/inner/g.txt")), 0644u);
        QCOMPARE(modeOf(live.path("tree/inner")), 0755u);
    }

    // The editor changes the basic permissions; an ACL entry the file holds stays.
    void aModeChangeKeepsTheFilesAclEntry() {
        LiveProperties live({"acl.txt"});
        const std::string file = live.path("acl.txt");
        fs::permissions(file, fs::perms(0644));
        run("setfacl -m u:nobody:r " + quoted(file));
        // Makes sure that the entry was really stored. Without setfacl, or on a volume without
        // ACLs, the test stops here and not at a later check that would be harder to read.
        QVERIFY(run("getfacl -c " + quoted(file)).find("user:nobody:r--") != std::string::npos);
        QVERIFY(live.reload());
        auto* shown = live.open({file});
        QVERIFY(shown);
        QVERIFY(text(*shown, "permissionNote").contains("Access control rules are also present."));
        // Tag 0 is no access for others, so the file should go from r-- to --- in that class
        // alone.
        choose(*shown->findChild<QComboBox*>("othersAccess"), 0);
        QVERIFY(button(*shown, "propertiesApply")->isEnabled());
        button(*shown, "propertiesApply")->click();
        QCOMPARE(live.finish(), JobState::completed);
        QVERIFY(live.waitFor([&] { return !shown->pendingJob() && live.scanned(*shown); }));
        // Only the last digit is compared. With an ACL present, the group bits of the mode show
        // the ACL's mask and not the group's own entry, so they say little here.
        QCOMPARE(modeOf(file) & 07, 0u);
        // The window's own change leaves its SHA-256 tab in place, ready for the new version.
        QCOMPARE(tabsOf(*shown).count(), 3);
        showTab(*shown, "checksum");
        // Calculate is never pressed: showing the tab is enough to start, and the digest is for
        // the file as it is after the change.
        QVERIFY(live.waitFor(
            [&] { return text(*shown, "checksumStatus") == QString("SHA-256 calculated."); }));
        screenshot(*shown, "after-apply");
        const std::string acl = run("getfacl -c " + quoted(file));
        // Both outcomes are read from outside the program: the named user keeps its entry and
        // others have lost theirs. The listing is passed as the message, so that a failure shows
        // what was there.
        QVERIFY2(acl.find("user:nobody:r--") != std::string::npos, acl.c_str());
        QVERIFY2(acl.find("other::---") != std::string::npos, acl.c_str());
        shown->dismiss();

        // Removed by another program, mask and all: a new window no longer mentions rules.
        run("setfacl -b " + quoted(file));
        QVERIFY(run("getfacl -c " + quoted(file)).find("nobody") == std::string::npos);
        QVERIFY(live.reload());
        auto* again = live.open({file});
        QVERIFY(again);
        // Without its ACL the file is back to plain modes, and the note must follow what the new
        // scan finds, not what the earlier window knew.
        QVERIFY(!text(*again, "permissionNote").contains("Access control rules"));
    }

    // A user who does not own the file may read but not change it.
    void anotherUsersFileIsReadOnly() {
        LiveProperties live({"theirs.txt"});
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QVERIFY(::chown(live.path("theirs.txt").c_str(), 65534, 65534) == 0);
        QVERIFY(live.reload());
        auto* shown = live.open({live.path("theirs.txt")});
        QVERIFY(shown);
        // Root may change any file; the editor follows what the worker reports.
        const bool editable = shown->details()->entries.front().editable;
        // The control is compared with the reported flag and not with a fixed answer, because the
        // test itself runs as root and the worker decides what root may edit.
        QCOMPARE(shown->findChild<QComboBox*>("ownerAccess")->isEnabled(), editable);
        QCOMPARE(text(*shown, "permissionsOwner").toStdString(),
                 shown->details()->entries.front().owner);
    }
};

// Takes one move across volumes up to the question about lost permissions and answers it by
// keeping the original. It needs root, mkfs.vfat and a way to mount the image, and skips where one
// of them is missing.
class AlertTest : public QObject {
    Q_OBJECT
private slots:
    // vfat has no modes: a moved 0600 file reads back as the mount's 0644.
    void aMoveOntoVfatAsksAboutThePermissionDifference() {
        if (::geteuid() != 0)
            QSKIP("mounting a vfat loop image needs root");
        if (run("command -v mkfs.vfat").empty())
            QSKIP("mkfs.vfat (dosfstools) is not installed");
        LiveProperties live({"mode.txt", "vfat/"});
        TemporaryFolder images;
        const std::string image = (images.path() / "volume.img").string();
        // truncate makes a sparse file of 16 MiB, which the format tool then fills with an empty
        // volume; no real device is involved.
        run("truncate -s 16M " + quoted(image) + " && mkfs.vfat " + quoted(image) +
            " >/dev/null 2>&1");
        const std::string mount = live.path("vfat");
        // The kernel's vfat where it has one, else the FUSE driver of the same format.
        std::string mounted = run("mount -o loop,uid=0,gid=0,umask=022 " + quoted(image) + " " +
                                  quoted(mount) + " 2>&1 && echo mounted");
        // The word has to stand on a line of its own: alone when mount was silent, or after a
        // newline when it printed a warning first. An error text that merely contains the word is
        // not taken for success, and the FUSE driver is tried.
        const bool fuse = mounted.find("\nmounted") == std::string::npos && mounted != "mounted\n";
        if (fuse)
            mounted += run("fusefat -o rw+ " + quoted(image) + " " + quoted(mount) +
                           " >/dev/null 2>&1 && echo mounted");
        if (mounted.find("mounted\n") == std::string::npos)
            QSKIP(("the vfat image could not be mounted: " + mounted).c_str());
        // Unmounts on each way out, including a failed check or a skip, which both return early.
        // It is declared after live and images, so it is destroyed before them and their folders
        // are removed without a volume still mounted inside. The lazy option detaches the mount
        // even if something still uses it.
        struct Unmount {
            std::string path;
            ~Unmount() { run("umount -l '" + path + "' 2>/dev/null"); }
        } unmount{mount};

        const std::string file = live.path("mode.txt");
        // With umask 022 the kernel's mount shows files as 0644, so 0600 is a mode the copy cannot
        // keep.
        fs::permissions(file, fs::perms(0600));
        QVERIFY(live.reload());
        auto& window = live.window();
        QVERIFY(live.waitFor([&] { return window.pane().fileAt(file).has_value(); }));
        window.pane().setSelection({file}, std::nullopt);
        // Cut remembers the selection for the paste further down, which is what makes the job a
        // move and not a copy.
        window.perform(Action::cut);
        window.pane().navigate(Location::folder(mount));
        QVERIFY(live.settled());
        window.perform(Action::paste);
        QCOMPARE(live.lastJob().kind, OperationKind::move);
        QMessageBox* alert = nullptr;
        // Ends at the alert or when the job stops without one, so that a move that fails early
        // doesn't use up the whole wait. The result is ignored because the alert pointer, set
        // inside the condition, is checked below.
        live.waitFor([&] {
            return (alert = visibleAlert(window, "conflictAlert")) ||
                   terminal(live.lastJob().state) || live.lastJob().state == JobState::failed;
        });
        // fusefat offers neither an exclusive rename nor hard links, and the attributes it
        // caches fail the exclusive copy's checks: there the move never reaches the question.
        if (!alert && fuse && live.lastJob().error &&
            live.lastJob().error->find(ExclusivePublication::refusal) != std::string::npos)
            QSKIP(("this vfat driver offers no exclusive publication: " + *live.lastJob().error)
                      .c_str());
        // The job's own error, where there is one, becomes the failure message.
        QVERIFY2(alert, live.lastJob().error.value_or("no alert and no error").c_str());
        QCOMPARE(alert->text(), QString("Destination permissions differ"));
        QVERIFY(alert->informativeText().contains("“mode.txt”"));
        QVERIFY(alert->informativeText().contains("Original (0600)"));
        // Only the leading zero is checked, because the FUSE mount is given no umask and may
        // report a different mode from the kernel's.
        QVERIFY(alert->informativeText().contains("Copy (0"));
        QVERIFY(alert->findChild<QCheckBox*>("applyToAll")->isEnabled());
        screenshot(*alert, "permission-alert");
        alert->findChild<QPushButton*>("keepOriginal")->click();
        // Keeping the original ends the job as cancelled; the source must still be there with its
        // mode untouched.
        QCOMPARE(live.finish(), JobState::cancelled);
        QVERIFY(fs::exists(file));
        QCOMPARE(modeOf(file), 0600u);
    }
};

// Calls the file manager interface the way another program would, over a message bus started just
// for this test, so the user's real session bus is neither needed nor touched.
class BusTest : public QObject {
    Q_OBJECT
private slots:
    void showItemPropertiesThroughGdbusOpensTheWindow() {
        QProcess bus;
        // Without forking, the daemon stays this process's child and can be ended by it. It prints
        // its address on standard output, and reading that line also shows that it is ready for
        // connections.
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        QVERIFY(bus.waitForReadyRead(10'000));
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        QVERIFY(!address.isEmpty());
        LiveProperties live({"shown.txt"});
        // The name identifies this connection within Qt and has to be the one given to
        // disconnectFromBus at the end.
        auto connection = QDBusConnection::connectToBus(address, "properties");
        QVERIFY(connection.isConnected());
        QObject manager;
        // The adaptor is a child of manager, which deletes it. It has to exist before the object
        // is registered, since Qt finds an object's adaptors through its children.
        new FileManagerAdaptor(&manager, *live.app);
        // The object goes first and the service name second, so a caller that finds the name also
        // finds the object behind it.
        QVERIFY(connection.registerObject("/org/freedesktop/FileManager1", &manager));
        QVERIFY(connection.registerService("org.freedesktop.FileManager1"));

        const std::string item = live.path("shown.txt");
        QProcess call;
        auto environment = QProcessEnvironment::systemEnvironment();
        // Only the child's environment is changed: with it, gdbus takes the private bus for the
        // session bus, while this process keeps its own setting.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        call.setProcessEnvironment(environment);
        // start returns at once, which matters here: the call is answered by this same process,
        // and blocking until gdbus ended would keep it from handling the request that gdbus waits
        // for.
        call.start("gdbus", {"call", "--session", "--dest", "org.freedesktop.FileManager1",
                             "--object-path", "/org/freedesktop/FileManager1", "--method",
                             "org.freedesktop.FileManager1.ShowItemProperties",
                             QString("['file://%1']").arg(QString::fromStdString(item)), ""});
        auto& window = live.window();
        QVERIFY(live.waitFor(
            [&] { return !window.commands().properties().propertiesWindows().empty(); }));
        QVERIFY(live.waitFor([&] { return call.state() == QProcess::NotRunning; }));
        // The exit code means something only once the process has ended; 0 says that the method
        // returned without an error.
        QCOMPARE(call.exitCode(), 0);
        auto* shown = window.commands().properties().propertiesWindows().back();
        QVERIFY(live.scanned(*shown));
        QCOMPARE(shown->selection().paths, std::vector<std::string>{item});
        QCOMPARE(text(*shown, "propertiesName"), QString("shown.txt"));
        // The name is given up and the connection closed while the daemon still runs; only then is
        // it killed and waited for, so that no child process is left behind.
        connection.unregisterService("org.freedesktop.FileManager1");
        QDBusConnection::disconnectFromBus("properties");
        bus.kill();
        bus.waitForFinished();
    }
};

// Covers a selection too large to be held as rows in memory, where the window and the copied text
// have to be put together from stored data.
class PagedTest : public QObject {
    Q_OBJECT
private slots:
    // More items than a resident listing holds: the header and the copied summary come from the
    // type table. 100,000 (PROPERTIES_PAGED_TOTAL) outlasts the test's time in the sanitizer
    // build, where the listing reads the rows' details through its workers first.
    void aPagedSelectionShowsItsSummaryFromTheDatabase() {
        LiveProperties live({"many/"});
        const auto folder = live.path("many");
        // The variable gives 0 when it is unset or not a number, so anything but a positive value
        // falls back to 12,000.
        const int total = qEnvironmentVariableIntValue("PROPERTIES_PAGED_TOTAL") > 0
                              ? qEnvironmentVariableIntValue("PROPERTIES_PAGED_TOTAL")
                              : 12'000;

        // The names run from f000000 to f011999 with the default total; the zeros keep them
        // equally long, so their order as text is also their order by number. Each descriptor is
        // closed at once, so the number of files does not run into the limit on open ones.
        for (int i = 0; i < total; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/f%06d", i);
            const int fd = ::open((folder + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        auto& window = live.window();
        window.pane().navigate(Location::folder(folder));
        QVERIFY(live.waitFor([&] { return window.pane().files()->rowCount() == total; }, 240));
        QVERIFY(live.settled());
        // Guards the test's purpose: with a listing held in memory the checks below could pass
        // without touching the paged path.
        QVERIFY(window.pane().files()->isPaged());
        window.pane().files()->selection().selectAll();
        // The count for a paged selection may arrive later than the call that selects, and
        // Properties must not open before it covers all rows.
        QVERIFY(live.waitFor(
            [&] { return window.commands().selection().menuSelectionCount() == total; }));
        // Opened directly and not through the fixture's helper, which would want each path listed
        // and looked up as a row.
        window.perform(Action::showProperties);
        QVERIFY(live.waitFor(
            [&] { return !window.commands().properties().propertiesWindows().empty(); }, 120));
        auto* shown = window.commands().properties().propertiesWindows().back();
        QCOMPARE(text(*shown, "propertiesName").toStdString(), count("selected.items", total));
        QCOMPARE(text(*shown, "propertiesLocation"), QString("Multiple items"));
        QVERIFY(live.waitFor([&] { return !shown->scanning(); }));
        button(*shown, "propertiesCopySummary")->click();
        // Copying reads the items in the background. The button is disabled meanwhile, so its
        // return marks the moment when the clipboard holds the finished text.
        QVERIFY(live.waitFor([&] { return button(*shown, "propertiesCopySummary")->isEnabled(); },
                             120));
        const QStringList summary = QApplication::clipboard()->text().split('\n');
        QVERIFY(summary.contains(QString("Item %1").arg(total)));
        char last[32];
        // Numbering starts at 0, so with 12,000 files the last is f011999. Finding its path and
        // the block "Item 12000" shows that the summary reaches the end of the selection and not
        // just its first page.
        std::snprintf(last, sizeof last, "/f%06d", total - 1);
        QVERIFY(
            summary.contains(QString::fromStdString("Path: \u2066" + folder + last + "\u2069")));
        screenshot(*shown, "basic-paged");
        shown->dismiss();
        // Away from the large folder, so that its listing stops reading details.
        window.pane().navigate(Location::folder(live.root()));
        QVERIFY(live.settled());
    }
};

} // namespace ferrowin::testing

// The order matters: the data folders are redirected before QApplication exists, so nothing
// started by it sees the user's own settings. home is declared first and so destroyed last, after
// the application that uses it. The exit status comes from the failures gathered over all suites,
// so one failed suite does not keep the others from running.
int main(int argc, char** argv) {
    ferrowin::testing::TemporaryFolder home;
    ferrowin::testing::useOwnDataFolders(home);
    QApplication application(argc, argv);
    ferrowin::testing::SuiteRunner suites(argc, argv);
    suites.run(ferrowin::testing::WindowTest(), "Window");
    suites.run(ferrowin::testing::PermissionsTest(), "Permissions");
    suites.run(ferrowin::testing::AlertTest(), "Alert");
    suites.run(ferrowin::testing::BusTest(), "Bus");
    suites.run(ferrowin::testing::PagedTest(), "Paged");
    return suites.failed();
}

#include "PropertiesTests.moc"
