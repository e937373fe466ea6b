// The window's commands on files, each through the real worker and, for archives, the real
// supervisor and runner of a bundle of this program's own: Move to Trash beside trash-cli,
// undone and put back from the Trash folder; Delete Permanently confirmed and cancelled; a
// folder compressed through the create-archive sheet to zip and tar.xz beside unzip and
// bsdtar and extracted back; the lookup of a link's target. Only the helpers' answers are
// awaited, each with a bound.
#include "LiveApplication.hpp"
#include "SuiteRunner.hpp"

#include "App/CompressionWindow.hpp"
#include "App/MainMenu.hpp"
#include "Browser/SharedControls.hpp"
#include "Model/Localization.hpp"
#include "Text/LanguageRules.hpp"
#include "Views/FileItemText.hpp"
#include "Views/FilePresentations.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ferrowin::testing {
namespace {

namespace fs = std::filesystem;

// Every entry below a folder, relative, with a file's contents or a folder mark.
std::map<std::string, std::string> tree(const fs::path& root) {
    // Keyed by relative path in a sorted map, so two trees compare equal wherever their roots are
    // and in whatever order the disk lists them. A folder holding one.txt and deep/two.txt gives
    // the keys "deep", "deep/two.txt" and "one.txt".
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            entries[name] = "/";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            entries[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return entries;
}

// The live application with the steps the commands take.
struct LiveCommands : LiveApplication {
    using LiveApplication::LiveApplication;

    // True only if the pane then reports exactly these paths. Tests wrap it in QVERIFY, so a path
    // the pane did not take stops the test here and not at a later command.
    bool select(std::set<std::string> paths) {
        window().pane().setSelection(paths, std::nullopt);
        return window().pane().selection() == paths;
    }
    std::string lastError() const {
        const auto& job = lastJob();
        return job.error.value_or("");
    }
};

// Finds the alert by object name among the window's children. Hidden boxes are passed over, since
// one that was closed may still be a child of the window. Null when none is visible, so callers
// verify the result before using it.
QMessageBox* alert(BrowserWindow& window, const char* name) {
    for (auto* box : window.findChildren<QMessageBox*>(name))
        if (box->isVisible())
            return box;
    return nullptr;
}

// The same search for the prompt that asks for a name; a sheet already accepted or rejected is
// hidden and does not count.
QDialog* nameSheet(BrowserWindow& window) {
    for (auto* sheet : window.findChildren<QDialog*>("nameSheet"))
        if (sheet->isVisible())
            return sheet;
    return nullptr;
}

} // namespace

// Qt Test runs each private slot as a test of its own. Each one here builds its own LiveCommands
// with the files it needs, while the data folders set in main() serve the whole program.
class TrashTest : public QObject {
    Q_OBJECT
private slots:
    // Takes the same three files through two round trips: trashed and undone, then trashed again
    // and put back from the Trash folder. After each way back the files must exist and trash-list
    // must no longer name a.txt.
    void threeFilesGoToTheFreedesktopTrashAreUndoneAndPutBack() {
        LiveCommands live({"a.txt", "b.txt", "c.txt", "keep.txt"});
        auto& window = live.window();
        const std::set<std::string> chosen{live.path("a.txt"), live.path("b.txt"),
                                           live.path("c.txt")};
        // Nothing is selected yet, so the command must be disabled; the same question after the
        // selection must get the other answer.
        QVERIFY(!window.validate(Action::trashFiles));
        QVERIFY(live.select(chosen));
        QVERIFY(window.validate(Action::trashFiles));
        // Put Back stays disabled for files selected in an ordinary folder; further down it is
        // enabled for the same files once they are in the Trash.
        QVERIFY(!window.validate(Action::putBack));
        window.perform(Action::trashFiles);
        // Read straight after perform(), with no wait: the job has to be queued by the time the
        // command returns. Only its end is awaited, by finish(), and the disk is looked at after
        // that.
        QCOMPARE(live.lastJob().kind, OperationKind::trash);
        QCOMPARE(live.finish(), JobState::completed);
        for (const auto& path : chosen)
            QVERIFY(!fs::exists(path));
        // Another implementation of the Trash lists them with where they came from.
        const std::string listed = run("trash-list 2>&1");
        for (const auto& path : chosen)
            QVERIFY2(listed.find(path) != std::string::npos, listed.c_str());

        // Undone: back where they were.
        QVERIFY(window.fileUndoManager().canUndo());
        // Undo runs as a job as well, so it too has to be finished before the paths are checked.
        window.fileUndoManager().undo();
        QCOMPARE(live.finish(), JobState::completed);
        for (const auto& path : chosen)
            QVERIFY(fs::exists(path));
        QVERIFY(run("trash-list 2>&1").find(live.path("a.txt")) == std::string::npos);

        // Trashed again, then put back from the Trash folder.
        QVERIFY(live.settled());
        QVERIFY(live.select(chosen));
        window.perform(Action::trashFiles);
        QCOMPARE(live.finish(), JobState::completed);
        // The paths inside the Trash come from the job's results and are not built from the file
        // names, as the Trash may store an item under another name. Being a set, it reaches three
        // only if the destinations all differ.
        std::set<std::string> trashed;
        for (const auto& pair : live.lastJob().results)
            trashed.insert(pair.destination);
        QCOMPARE(trashed.size(), std::size_t(3));
        QVERIFY(live.show(Location::trash()));
        // A lower bound, so other items in the Trash do no harm; the selection below picks out
        // this test's own three.
        QVERIFY(live.waitFor([&] { return window.pane().files()->rowCount() >= 3; }));
        QVERIFY(window.validate(Action::emptyTrash));
        QVERIFY(live.select(trashed));
        QVERIFY(window.validate(Action::putBack));
        window.perform(Action::putBack);
        QCOMPARE(live.lastJob().kind, OperationKind::restore);
        QCOMPARE(live.finish(), JobState::completed);
        for (const auto& path : chosen)
            QVERIFY(fs::exists(path));
        QVERIFY(run("trash-list 2>&1").find(live.path("a.txt")) == std::string::npos);
    }

    // What another file manager trashed is listed; putting it back needs a record of this
    // application's own, so it is refused by name and nothing is queued.
    void anItemTrashedByGioIsListedAndItsPutBackRefusedByName() {
        LiveCommands live({"other.txt"});
        auto& window = live.window();
        const std::string original = live.path("other.txt");
        run("gio trash " + quoted(original) + " 2>&1");
        QVERIFY(!fs::exists(original));
        QVERIFY(live.show(Location::trash()));
        std::optional<std::string> trashed;
        // The item is looked up by its name because gio, not this program, chose its path in the
        // Trash. A row may have no resident item yet, so each pass skips empty ones and the search
        // is repeated until the item turns up.
        QVERIFY(live.waitFor([&] {
            for (std::int64_t row = 0; row < window.pane().files()->rowCount(); ++row)
                if (const auto item = window.pane().files()->residentItem(row);
                    item && (*item)->name == "other.txt")
                    trashed = (*item)->path;
            return trashed.has_value();
        }));
        QVERIFY(live.select({*trashed}));
        // Counted before the command and compared after it: an equal count shows that the refusal
        // came before any job was queued.
        const auto before = live.jobCount();
        window.perform(Action::putBack);
        auto* error = alert(window, "errorAlert");
        QVERIFY(error);
        QVERIFY(error->informativeText().contains("other.txt"));
        error->close();
        QCOMPARE(live.jobCount(), before);
        // The refusal must also leave the item where it was in the Trash.
        QVERIFY(fs::exists(*trashed));
    }

    // The Trash shows where each item was trashed from and when, from the records another
    // implementation of the Trash wrote; a folder shows neither column.
    void theTrashShowsEachItemsOriginalLocationAndDeletionDate() {
        // The file lies in a subfolder so that its origin, "notes", differs from the folder the
        // window first shows.
        LiveCommands live({"notes/", "notes/later.txt"});
        auto& window = live.window();
        // The columns belong to the table of the list view, so that view is chosen before its
        // header is examined.
        window.pane().setView(ViewMode::list);
        run("trash-put " + quoted(live.path("notes/later.txt")) + " 2>&1");
        QVERIFY(!fs::exists(live.path("notes/later.txt")));
        QVERIFY(live.show(Location::trash()));
        auto& table = window.pane().files()->widgets().table();
        // Columns are found by key, so the test does not depend on their order.
        const int origin = listColumnIndex("originalLocation");
        const int deleted = listColumnIndex("dateDeleted");
        std::optional<int> row;
        // Ends once the row's item is resident; the cells and the deletion date read below depend
        // on it.
        QVERIFY(live.waitFor([&] {
            for (std::int64_t at = 0; at < window.pane().files()->rowCount(); ++at)
                if (const auto item = window.pane().files()->residentItem(at);
                    item && (*item)->name == "later.txt")
                    row = int(at);
            return row.has_value();
        }));
        auto* header = table.horizontalHeader();
        QVERIFY(!header->isSectionHidden(origin) && !header->isSectionHidden(deleted));
        QCOMPARE(header->model()->headerData(origin, Qt::Horizontal).toString(),
                 QString::fromStdString(L("Original Location")));
        QCOMPARE(header->model()->headerData(deleted, Qt::Horizontal).toString(),
                 QString::fromStdString(L("Date Deleted")));
        // The cell shows the folder the item came from, without the file's name: notes/later.txt
        // gives the path of notes.
        QCOMPARE(table.model()->index(*row, origin).data().toString().toStdString(),
                 live.path("notes"));
        // The expected text is made from the item's own date by the formatter the views use, so no
        // clock time or date format is written into the test.
        QCOMPARE(table.model()->index(*row, deleted).data().toString().toStdString(),
                 FileViewText::dateText(
                     *(*window.pane().files()->residentItem(*row))->trashDeletionDate, false));
        // A folder shows its own columns only, and the tab keeps no column of the Trash.
        QVERIFY(live.show(Location::folder(live.root())));
        // The same header object is asked again after the change of location: the two columns must
        // be hidden now, though they were visible in the Trash.
        QVERIFY(header->isSectionHidden(origin) && header->isSectionHidden(deleted));
        for (const auto& key : window.tabSet().activeTab().columns)
            QVERIFY(!isTrashColumn(key));
    }

    // Calls putBack() on the command object and not through perform(), so the refusal tested is
    // the one putBack() itself makes when nothing is selected.
    void putBackRefusesAnEmptySelection() {
        LiveCommands live({"a.txt"});
        auto& window = live.window();
        QVERIFY(live.show(Location::trash()));
        const auto before = live.jobCount();
        window.commands().trash().putBack();
        auto* error = alert(window, "errorAlert");
        QVERIFY(error);
        QCOMPARE(error->informativeText().toStdString(),
                 std::string("Select each Trash item once to put it back"));
        error->close();
        QCOMPARE(live.jobCount(), before);
    }

    // Asks three times: for three files and cancelled, for one file and cancelled, for three files
    // and confirmed. Only the last may add a job, and the files must survive until then.
    void deletePermanentlyAsksFirstAndCancelQueuesNothing() {
        LiveCommands live({"a.txt", "b.txt", "c.txt"});
        auto& window = live.window();
        const std::set<std::string> chosen{live.path("a.txt"), live.path("b.txt"),
                                           live.path("c.txt")};
        QVERIFY(live.select(chosen));
        const auto before = live.jobCount();
        window.perform(Action::deleteFiles);
        auto* sheet = alert(window, "confirmationAlert");
        QVERIFY(sheet);
        // The expected sentence is built with the count 3 for the current locale, so its plural
        // form follows the language in use.
        QCOMPARE(sheet->text().toStdString(),
                 Localization::count("delete.items", 3, Localization::bundle(),
                                     Localization::currentLocale()));
        // Titled by the action; "cannot be undone" said once, in the informative text.
        QCOMPARE(sheet->windowTitle(), QString("Delete Permanently"));
        // The two texts are joined before counting, so the phrase may stand in either of them but
        // not in both.
        QCOMPARE((sheet->text() + " " + sheet->informativeText()).count("cannot be undone"), 1);
        QVERIFY(sheet->windowModality() == Qt::WindowModal);
        // Cancel is the default button, so pressing Return on the alert deletes nothing.
        QCOMPARE(sheet->defaultButton()->objectName().toStdString(), std::string("cancel"));
        sheet->findChild<QPushButton*>("cancel")->click();
        live.harness.drain();
        // Compared after drain(), so that a job queued late by the click would still be noticed.
        QCOMPARE(live.jobCount(), before);
        for (const auto& path : chosen)
            QVERIFY(fs::exists(path));

        // One item is named.
        QVERIFY(live.select({live.path("a.txt")}));
        window.perform(Action::deleteFiles);
        sheet = alert(window, "confirmationAlert");
        QVERIFY(sheet);
        // The name stands between U+2066 and U+2069, which isolate its writing direction: a
        // right-to-left file name cannot reorder the sentence or the quotation marks around it.
        QCOMPARE(sheet->text(), QString("Permanently delete “\u2066a.txt\u2069”?"));
        fs::create_directories(FERROWIN_SCREENSHOTS);
        QVERIFY(sheet->grab().save(QString(FERROWIN_SCREENSHOTS) + "/delete-confirmation.png"));
        sheet->findChild<QPushButton*>("cancel")->click();
        live.harness.drain();
        // The single selection above replaced the three files, so they are selected again for the
        // confirmed run.
        QVERIFY(live.select(chosen));

        window.perform(Action::deleteFiles);
        sheet = alert(window, "confirmationAlert");
        QVERIFY(sheet);
        sheet->findChild<QPushButton*>("confirm")->click();
        // One more than at the start: neither cancelled alert left a job behind. The three files
        // travel as the sources of a single job.
        QCOMPARE(live.jobCount(), before + 1);
        QCOMPARE(live.lastJob().kind, OperationKind::remove);
        QCOMPARE(live.lastJob().sources.size(), std::size_t(3));
        QCOMPARE(live.finish(), JobState::completed);
        for (const auto& path : chosen)
            QVERIFY(!fs::exists(path));
    }
};

// Works on real archives, which other programs list, apart from the last test: that one drives the
// compression sheet alone, without a window or a worker.
class ArchivesTest : public QObject {
    Q_OBJECT
private slots:
    // Compresses one folder three times: to zip, to tar.xz, and to tar.xz again under a name
    // already taken. The first two archives are then extracted and compared with the source
    // folder, which stays in place throughout.
    void aFolderIsCompressedToBothFormatsAndExtractedBackEqual() {
        LiveCommands live({"Photos/", "Photos/one.txt", "Photos/deep/two.txt"});
        auto& window = live.window();
        const std::string photos = live.path("Photos");
        QVERIFY(live.select({photos}));
        QVERIFY(window.validate(Action::compressFiles));

        // One full pass through the sheet, from selecting the folder to the end of the job. shot
        // names a picture to save of the sheet; taken is the free name expected when the usual one
        // exists. It returns nothing because the Qt Test macros leave a function with a bare
        // return.
        const auto compress = [&](ArchiveFormat format, const std::string& shot,
                                  const std::string& taken = "") {
            // The folder's listing is refreshed after each archive; its rows' details come back.
            QVERIFY(live.settled());
            // Rows can be listed before their details arrive. Both identities must be there before
            // the command is given.
            QVERIFY(live.waitFor([&] {
                const auto item = window.pane().fileAt(photos);
                return item && (*item)->entryIdentity && (*item)->parentIdentity;
            }));
            QVERIFY(live.select({photos}));
            window.perform(Action::compressFiles);
            auto* sheet = window.commands().trash().compressionWindow();
            // Looked for before the sheet is checked, so that a refused command fails with its own
            // message and not merely with a missing sheet.
            if (auto* error = alert(window, "errorAlert"))
                QFAIL(error->informativeText().toStdString().c_str());
            QVERIFY(sheet && sheet->isVisible());
            QVERIFY(sheet->windowModality() == Qt::WindowModal);
            QCOMPARE(sheet->nameField()->text().toStdString(), std::string("Photos"));
            // The entries of the format box go by position here: 0 is zip, 1 is tar.xz.
            sheet->formats()->setCurrentIndex(format == ArchiveFormat::zip ? 0 : 1);
            if (!shot.empty()) {
                fs::create_directories(FERROWIN_SCREENSHOTS);
                QVERIFY(sheet->grab().save(
                    QString::fromStdString(std::string(FERROWIN_SCREENSHOTS) + "/" + shot)));
            }
            // The click must close the sheet and queue the job at once; both are checked without
            // waiting.
            sheet->compressButton()->click();
            QVERIFY(!sheet->isVisible());
            QCOMPARE(live.lastJob().kind, OperationKind::archive);
            // Answered before finish() is called, because the question comes from the running job,
            // which cannot complete under a new name until it has one.
            if (!taken.empty()) {
                // The name is taken: the free name offered keeps the compound extension whole.
                QVERIFY(live.waitFor([&] { return alert(window, "conflictAlert") != nullptr; }));
                auto* conflict = alert(window, "conflictAlert");
                const std::string proposed =
                    conflict->findChild<QLineEdit*>("conflictName")->text().toStdString();
                QVERIFY2(proposed == taken, proposed.c_str());
                // The default button accepts the proposed name. For a second Photos.tar.xz that is
                // "Photos (1).tar.xz", with the number before the whole extension and not between
                // .tar and .xz.
                conflict->defaultButton()->click();
            }
            const JobState ended = live.finish();
            QVERIFY2(ended == JobState::completed, live.lastError().c_str());
        };
        compress(ArchiveFormat::zip, "create-archive-dialog.png");
        const std::string zip = live.path("Photos.zip");
        QVERIFY(fs::exists(zip));
        // The entry is sought with its "Photos/" prefix, so the archive must hold the folder
        // itself and not just its contents.
        const std::string zipListing = run("unzip -l " + quoted(zip));
        QVERIFY2(zipListing.find("Photos/deep/two.txt") != std::string::npos, zipListing.c_str());
        // The chosen format is offered first next time.
        QCOMPARE(live.app->preferences().archiveFormat, std::optional(ArchiveFormat::zip));

        // No conflict is expected: Photos.tar.xz and the existing Photos.zip are different names.
        compress(ArchiveFormat::tarXZ, "");
        const std::string tar = live.path("Photos.tar.xz");
        QVERIFY(fs::exists(tar));
        const std::string tarListing = run("bsdtar -tf " + quoted(tar));
        QVERIFY2(tarListing.find("Photos/one.txt") != std::string::npos, tarListing.c_str());
        QCOMPARE(live.app->preferences().archiveFormat, std::optional(ArchiveFormat::tarXZ));

        // A taken name keeps its compound extension whole.
        compress(ArchiveFormat::tarXZ, "", "Photos (1).tar.xz");
        QVERIFY(fs::exists(live.path("Photos (1).tar.xz")));

        // Each archive extracted back under a name of the user's equals its source.
        QVERIFY(live.settled());
        // Each archive gets a folder of its own, so the second extraction does not meet the first.
        for (const auto& [archive, folder] :
             {std::pair{zip, std::string("FromZip")}, std::pair{tar, std::string("FromTar")}}) {
            QVERIFY(live.waitFor([&] {
                const auto item = window.pane().fileAt(archive);
                return item && (*item)->entryIdentity && (*item)->parentIdentity;
            }));
            QVERIFY(live.select({archive}));
            window.perform(Action::extractHere);
            auto* prompt = nameSheet(window);
            QVERIFY(prompt);
            auto* field = prompt->findChild<QLineEdit*>("nameField");
            // The prompt offers the archive's name without its extension, and for tar.xz both
            // parts go: Photos.tar.xz gives Photos. That folder still exists here, so another name
            // is typed in.
            QCOMPARE(field->text().toStdString(), std::string("Photos"));
            field->setText(QString::fromStdString(folder));
            prompt->accept();
            QCOMPARE(live.lastJob().kind, OperationKind::extract);
            QCOMPARE(live.finish(), JobState::completed);
            const fs::path extracted = live.path(folder);
            QVERIFY(fs::exists(extracted));
            // Accepts either layout: the contents directly in the named folder, or a Photos folder
            // inside it. The comparison starts at whichever level holds the files.
            const fs::path inner =
                fs::exists(extracted / "Photos") ? extracted / "Photos" : extracted;
            QCOMPARE(tree(inner), tree(photos));
            // The new folder changes the listing on show, so the next archive is selected only
            // after the pane has settled.
            QVERIFY(live.settled());
        }
    }

    // Extract Here takes a file: with a folder selected it is disabled and does nothing.
    void extractHereTakesAFileAndCancellingItsPromptQueuesNothing() {
        // The archive is never read: the test stops at the prompt, so only the file's name and
        // kind matter.
        LiveCommands live({"a.zip", "folder/"});
        auto& window = live.window();
        QVERIFY(live.select({live.path("folder")}));
        QVERIFY(!window.validate(Action::extractHere));
        QVERIFY(live.select({live.path("a.zip")}));
        QVERIFY(window.validate(Action::extractHere));
        // Counted after the checks and before the command, so the final comparison covers the
        // prompt and its rejection alone.
        const auto before = live.jobCount();
        window.perform(Action::extractHere);
        auto* prompt = nameSheet(window);
        QVERIFY(prompt);
        prompt->reject();
        live.harness.drain();
        QCOMPARE(live.jobCount(), before);
    }

    void theDialogChecksTheNameItWouldReport() {
        QWidget parent;
        // Stays empty until the sheet's callback runs, which tells a sheet that was cancelled from
        // one that reported.
        std::optional<std::pair<std::string, ArchiveFormat>> reported;
        CompressionWindow sheet(
            "  archive.zip ", ArchiveFormat::zip,
            [&](std::string name, ArchiveFormat format) {
                reported = {name, format};
            },
            &parent);
        // The blanks around the name are trimmed, and .zip is not added a second time to a name
        // that ends in it.
        QCOMPARE(sheet.filename(), std::string("archive.zip"));
        sheet.formats()->setCurrentIndex(1);
        // Only the chosen format's own extension counts as present: with tar.xz the .zip is an
        // ordinary part of the name, so the result is archive.zip.tar.xz. Changing back must give
        // the first name again, so the field's text is not rewritten.
        QCOMPARE(sheet.preview()->toolTip().toStdString(), std::string("archive.zip.tar.xz"));
        sheet.formats()->setCurrentIndex(0);
        QCOMPARE(sheet.preview()->toolTip().toStdString(), std::string("archive.zip"));
        struct Case {
            std::string name;
            int format;
            bool enabled;
        };
        // Linux file names hold at most 255 bytes, counted with the extension: 251 and ".tar.xz"
        // make 258, too long, while 251 and ".zip" make exactly 255. Blanks alone and a name with
        // a slash are refused. Two dots are accepted because the finished name, "...tar.xz", is an
        // ordinary one.
        for (const auto& c :
             {Case{std::string(251, 'x'), 1, false}, Case{std::string(251, 'x'), 0, true},
              Case{"   ", 0, false}, Case{"a/b", 0, false}, Case{"..", 1, true},
              Case{"photos.ZIP", 0, true}}) {
            sheet.nameField()->setText(QString::fromStdString(c.name));
            sheet.formats()->setCurrentIndex(c.format);
            QCOMPARE(sheet.compressButton()->isEnabled(), c.enabled);
        }
        // The last case is still in the field. Extensions are compared with regard to case, so
        // .ZIP does not count as .zip and the extension is added.
        QCOMPARE(sheet.filename(), std::string("photos.ZIP.zip"));
        sheet.open();
        // Escape must close the sheet without calling back, though the name in it is valid.
        QTest::keyClick(&sheet, Qt::Key_Escape);
        QVERIFY(!sheet.isVisible());
        QVERIFY(!reported);
        sheet.open();
        // Called directly, with no click on the button. What it reports must be the finished name
        // that filename() gave, extension included, and not the bare text of the field.
        sheet.accepted();
        QVERIFY(reported);
        QCOMPARE(reported->first, std::string("photos.ZIP.zip"));
        QCOMPARE(reported->second, ArchiveFormat::zip);
    }
};

// Each test makes its symbolic link after the window has opened, so it reloads the pane and waits
// for the link's row before selecting it.
class LinksTest : public QObject {
    Q_OBJECT
private slots:
    void showingALinksTargetRevealsItInItsFolder() {
        LiveCommands live({"sub/", "sub/target.txt"});
        fs::create_symlink(live.path("sub/target.txt"), live.path("link"));
        auto& window = live.window();
        window.pane().reload();
        QVERIFY(live.settled());
        QVERIFY(live.waitFor([&] { return window.pane().fileAt(live.path("link")).has_value(); }));
        // A plain folder has no target to show, so the command must be disabled for it and enabled
        // for the link.
        QVERIFY(live.select({live.path("sub")}));
        QVERIFY(!window.validate(Action::showLinkTarget));
        QVERIFY(live.select({live.path("link")}));
        QVERIFY(window.validate(Action::showLinkTarget));
        window.perform(Action::showLinkTarget);
        // The link lies in the root and its target in sub, so the window has to change folder; the
        // selection is read only after that folder has settled.
        QVERIFY(live.waitFor(
            [&] { return window.tabSet().location() == Location::folder(live.path("sub")); }));
        QVERIFY(live.settled());
        QCOMPARE(window.pane().selection(), std::set<std::string>{live.path("sub/target.txt")});
    }

    // Opening a link to a folder enters it by the link's path once its lookup answers; an answer
    // that comes after the user went elsewhere changes nothing.
    void openingALinkEntersItsFolderUnlessTheUserMovedOn() {
        LiveCommands live({"sub/", "sub/inner.txt", "other/"});
        fs::create_symlink(live.path("sub"), live.path("link"));
        auto& window = live.window();
        window.pane().reload();
        QVERIFY(live.settled());
        QVERIFY(live.waitFor([&] { return window.pane().fileAt(live.path("link")).has_value(); }));
        QVERIFY(live.select({live.path("link")}));
        window.perform(Action::openSelected);
        // The location keeps the path of the link and is not resolved to sub, the folder it points
        // to.
        QVERIFY(live.waitFor(
            [&] { return window.tabSet().location() == Location::folder(live.path("link")); }));
        QVERIFY(live.settled());

        window.pane().navigate(Location::folder(live.root()));
        QVERIFY(live.settled());
        QVERIFY(live.waitFor([&] { return window.pane().fileAt(live.path("link")).has_value(); }));
        QVERIFY(live.select({live.path("link")}));
        // Taken before the link is opened, as the measure for the wait below: once the count is
        // back to this level, the helper started for the lookup is gone.
        const auto watching = live.workers.children();
        window.perform(Action::openSelected);
        // Follows at once, with no wait between, so that the lookup is overtaken by the move to
        // the other folder.
        window.pane().navigate(Location::folder(live.path("other")));
        QVERIFY(live.settled());
        // The lookup's helper has ended: only the watch of the folder on show is left.
        QVERIFY(live.waitFor([&] { return live.workers.children() <= watching; }));
        // Any answer still pending gets handled first; otherwise the last check could pass merely
        // because the answer had not arrived yet.
        live.harness.drain();
        QCOMPARE(window.tabSet().location(), Location::folder(live.path("other")));
    }
};

} // namespace ferrowin::testing

int main(int argc, char** argv) {
    ferrowin::testing::TemporaryFolder home;
    // Comes before the application and the suites are made, so that they find the temporary
    // folders and not the user's own. The folder is declared first and therefore destroyed last,
    // after everything that may use it.
    ferrowin::testing::useOwnDataFolders(home);
    QApplication application(argc, argv);
    ferrowin::testing::SuiteRunner suites(argc, argv);
    suites.run(ferrowin::testing::TrashTest(), "Trash");
    suites.run(ferrowin::testing::ArchivesTest(), "Archives");
    suites.run(ferrowin::testing::LinksTest(), "Links");
    // The runner's result over all three suites becomes the exit status, so a failure in an early
    // suite is not hidden by a later one that passes.
    return suites.failed();
}

#include "CommandsTests.moc"
