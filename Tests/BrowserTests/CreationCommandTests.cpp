// The commands that make new names, through the real worker of a bundle of this program's own:
// New Folder and New Empty File proposed a free name and the new folder named in place, inline
// rename committed, refused and cancelled, Duplicate, New Folder with Selection, the undo and
// redo of each, and an inline rename in a paged folder while it is refreshed.
#include "AppFixture.hpp"
#include "SuiteRunner.hpp"

#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserObservation.hpp"
#include "LiveApplication.hpp"
#include "Model/Localization.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/FileRenameController.hpp"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace ferrowin::testing {
namespace {

namespace fs = std::filesystem;

// A launched application whose window shows a fixture folder; its jobs run in real workers.
struct CreationBrowser : LiveApplication {
    explicit CreationBrowser(const std::vector<std::string>& files)
        : LiveApplication(
              [&files](TemporaryFolder& folder) { makeFixtureFiles(folder, files, "1"); },
              {.activeWindow = true, .waitSeconds = 60}) {}

    FileRenameController& rename() const { return window().pane().files()->renameController(); }

    // Virtual time moves on meanwhile: a refresh held back by an edit looks again.
    bool settled() {
        return waitFor([this] {
            advance(0.25);
            return !window().pane().isLoading() && window().pane().observation().state().kind ==
                                                       BrowserObservation::State::Kind::active;
        });
    }
    bool shown(const std::string& name) const {
        return window().pane().files()->rowForPath(path(name)).has_value();
    }
    // The name sheet on show: its proposal, then confirmed with that text.
    std::optional<std::string> confirmName(const std::optional<std::string>& typed = {}) {
        QDialog* sheet = nullptr;
        if (!waitFor([&] {
                sheet = window().findChild<QDialog*>("nameSheet");
                return sheet && sheet->isVisible();
            }))
            return std::nullopt;
        auto* field = sheet->findChild<QLineEdit*>("nameField");
        const std::string proposal = field->text().toStdString();
        if (typed)
            field->setText(QString::fromStdString(*typed));
        sheet->accept();
        harness.drain();
        return proposal;
    }
    // Undo, or redo, once the jobs before it have finished and the window offers it: an entry
    // on offer earlier may be an older operation's, as the last one registers only when done.
    bool step(bool undo) {
        auto& window = this->window();
        if (!waitFor([&] {
                return queueIdle() && (undo ? window.fileUndoManager().canUndo()
                                            : window.fileUndoManager().canRedo());
            })) {
            qWarning("%s", jobs().c_str());
            return false;
        }
        window.perform(undo ? Action::undoFileOperation : Action::redoFileOperation);
        return true;
    }
    void type(const std::string& text, Qt::Key key) {
        QLineEdit* field = rename().inlineRenameField();
        field->setText(QString::fromStdString(text));
        QTest::keyClick(field, key);
        harness.drain();
    }
};

bool creationIsDirectory(const std::string& path) {
    return fs::is_directory(path);
}

} // namespace

class CreationCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The Trash that undo moves creations into, and the checkpoints of the jobs.
        static TemporaryFolder data;
        ::setenv("XDG_DATA_HOME", (data.path() / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (data.path() / "state").c_str(), 1);
    }

    void newItemsAreProposedFreeNamesAndAFolderIsNamedInPlace() {
        CreationBrowser browser({"New Folder/", "Untitled.txt", "untitled folder/", "untitled"});
        auto& window = browser.window();
        QVERIFY(window.validate(Action::createFolder));
        QVERIFY(window.validate(Action::createEmptyFile));

        // The name sheet refuses a name with "/" where it is typed, and queues nothing.
        const auto queued = browser.app->operations()->jobs().size();
        window.perform(Action::createFolder);
        QDialog* sheet = nullptr;
        QVERIFY(browser.waitFor([&] {
            sheet = window.findChild<QDialog*>("nameSheet");
            return sheet && sheet->isVisible();
        }));
        auto* field = sheet->findChild<QLineEdit*>("nameField");
        field->selectAll();
        QTest::keyClicks(field, "a/b");
        QTest::keyClick(field, Qt::Key_Return);
        browser.harness.drain();
        QVERIFY(sheet->isVisible());
        auto* refusal = sheet->findChild<QLabel*>("nameRefusal");
        QVERIFY(refusal && refusal->isVisible());
        QCOMPARE(refusal->text().toStdString(), L("A name cannot contain “/”"));
        QCOMPARE(browser.app->operations()->jobs().size(), queued);
        fs::create_directories(FERROWIN_SCREENSHOTS);
        QVERIFY(sheet->grab().save(QString(FERROWIN_SCREENSHOTS) + "/new-folder-refused.png"));
        QTest::keyClick(field, Qt::Key_Escape);
        browser.harness.drain();
        QVERIFY(browser.waitFor([&] { return window.validate(Action::createFolder); }));

        window.perform(Action::createFolder);
        QCOMPARE(browser.confirmName(), std::optional<std::string>("New Folder (1)"));
        const std::string folder = browser.path("New Folder (1)");
        QVERIFY(browser.waitFor([&] { return creationIsDirectory(folder); }));
        // Once listed again, the new folder waits in inline rename.
        QVERIFY(browser.waitFor([&] {
            return browser.rename().editing() && browser.rename().inlineRenamePath() == folder;
        }));
        QCOMPARE(browser.rename().inlineRenameField()->selectedText().toStdString(),
                 std::string("New Folder (1)"));
        browser.type("Projects", Qt::Key_Return);
        QVERIFY2(browser.waitFor([&] { return creationIsDirectory(browser.path("Projects")); }, 20),
                 browser.jobs().c_str());
        QVERIFY(!fs::exists(folder));

        QVERIFY(browser.waitFor([&] { return window.validate(Action::createEmptyFile); }));
        window.perform(Action::createEmptyFile);
        QCOMPARE(browser.confirmName(), std::optional<std::string>("Untitled (1).txt"));
        const std::string file = browser.path("Untitled (1).txt");
        QVERIFY(browser.waitFor([&] { return fs::is_regular_file(file); }));
        QVERIFY(browser.waitFor(
            [&] { return window.pane().selection() == std::set<std::string>{file}; }));

        // Undo takes back the file, the rename and the folder, each in turn; redo makes the
        // folder again.
        QVERIFY(browser.step(true));
        QVERIFY(browser.waitFor([&] { return !fs::exists(file); }));
        QVERIFY(browser.step(true));
        QVERIFY(browser.waitFor([&] { return creationIsDirectory(folder); }));
        QVERIFY(browser.step(true));
        QVERIFY(browser.waitFor([&] { return !fs::exists(folder); }));
        QVERIFY(browser.step(false));
        QVERIFY(browser.waitFor([&] { return creationIsDirectory(folder); }));
    }

    void anInlineRenameIsCommittedRefusedOrCancelled() {
        CreationBrowser browser({"notes.txt", "README", "archive.zip/"});
        auto& window = browser.window();
        const std::pair<const char*, const char*> preselected[] = {
            {"notes.txt", "notes"}, {"README", "README"}, {"archive.zip", "archive.zip"}};
        for (const auto& [name, selected] : preselected) {
            window.pane().files()->selection().selectPaths({browser.path(name)});
            window.perform(Action::rename);
            QVERIFY2(browser.rename().editing(), name);
            QCOMPARE(browser.rename().inlineRenameField()->selectedText().toStdString(),
                     std::string(selected));
            browser.type(name, Qt::Key_Escape);
        }

        // A second click on the selected name starts the edit once no double click follows.
        window.pane().files()->selection().selectPaths({browser.path("notes.txt")});
        FileCollection& grid = window.pane().files()->widgets().grid();
        const QModelIndex index = grid.model()->index(
            int(*window.pane().files()->rowForPath(browser.path("notes.txt"))), 0);
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(index).center());
        browser.harness.drain();
        QVERIFY(!browser.rename().editing());
        browser.advance(1.0);
        QVERIFY(browser.rename().editing());
        QCOMPARE(browser.rename().inlineRenamePath(),
                 std::optional<std::string>(browser.path("notes.txt")));
        const QImage image = window.grab().toImage();
        fs::create_directories(FERROWIN_SCREENSHOTS);
        QVERIFY(image.save(QString(FERROWIN_SCREENSHOTS) + "/inline-rename.png"));

        // Keys typed into the name are the field's, not the window's shortcuts: Ctrl+Backspace
        // deletes a word rather than moving the item to the Trash, Backspace a character rather
        // than going back.
        const auto queued = browser.app->operations()->jobs().size();
        QLineEdit* field = browser.rename().inlineRenameField();
        for (const auto& [key, modifiers] : {std::pair{Qt::Key_End, Qt::NoModifier},
                                             {Qt::Key_Backspace, Qt::ControlModifier},
                                             {Qt::Key_Backspace, Qt::NoModifier}})
            QTest::keyClick(field, key, modifiers);
        browser.harness.drain();
        QVERIFY(browser.rename().editing());
        QCOMPARE(field->text().toStdString(), std::string("notes"));
        QCOMPARE(browser.app->operations()->jobs().size(), queued);

        // A name the engine refuses keeps the editor open with its sentence: a "/" is named,
        // a long name is told to be shorter.
        for (const auto& [typed, sentence] :
             {std::pair{std::string("a/b.txt"), "A name cannot contain “/”"},
              std::pair{std::string(256, 'n'), "Enter a valid, shorter filename"}}) {
            browser.type(typed, Qt::Key_Return);
            QVERIFY(browser.rename().editing());
            QVERIFY(browser.rename().refusal() && browser.rename().refusal()->isVisible());
            QCOMPARE(browser.rename().refusal()->text().toStdString(), L(sentence));
        }
        // Escape gives up: the old name stays and nothing is queued.
        browser.type("changed.txt", Qt::Key_Escape);
        QVERIFY(!browser.rename().editing());
        QCOMPARE(browser.app->operations()->jobs().size(), queued);
        QVERIFY(fs::exists(browser.path("notes.txt")));

        window.perform(Action::rename);
        browser.type("minutes.txt", Qt::Key_Return);
        QVERIFY(!browser.rename().editing());
        QVERIFY(browser.waitFor([&] { return browser.shown("minutes.txt"); }));
        QVERIFY(!fs::exists(browser.path("notes.txt")));
        QVERIFY(browser.step(true));
        QVERIFY(browser.waitFor([&] { return fs::exists(browser.path("notes.txt")); }));
        QVERIFY(browser.step(false));
        QVERIFY(browser.waitFor([&] { return fs::exists(browser.path("minutes.txt")); }));
        QVERIFY(!fs::exists(browser.path("notes.txt")));
    }

    void duplicatesAndAGroupAreMadeAndUndone() {
        CreationBrowser browser({"a.txt", "b.txt", "c.txt", "sub/", "sub/inner.txt", "dir/"});
        auto& window = browser.window();
        const std::set<std::string> three{browser.path("a.txt"), browser.path("b.txt"),
                                          browser.path("sub")};
        window.pane().files()->selection().selectPaths(three);
        QVERIFY(window.validate(Action::createFolderWithSelection));
        window.perform(Action::createFolderWithSelection);
        QCOMPARE(browser.confirmName("Together"), std::optional<std::string>("New Folder"));
        const std::string group = browser.path("Together");
        QVERIFY(browser.waitFor([&] { return fs::exists(group + "/sub/inner.txt"); }));
        QVERIFY(fs::exists(group + "/a.txt") && fs::exists(group + "/b.txt"));
        QVERIFY(!fs::exists(browser.path("a.txt")));
        QVERIFY(browser.waitFor(
            [&] { return window.pane().selection() == std::set<std::string>{group}; }));
        QVERIFY(browser.step(true));
        QVERIFY(browser.waitFor([&] {
            return fs::exists(browser.path("sub/inner.txt")) && fs::exists(browser.path("a.txt")) &&
                   !fs::exists(group);
        }));
        QVERIFY(browser.step(false));
        QVERIFY(browser.waitFor([&] { return fs::exists(group + "/a.txt"); }));

        const auto count = [&] {
            return std::distance(fs::directory_iterator(browser.root()), fs::directory_iterator());
        };
        // The copy is built under a staging name and published by the job: the folder's count
        // is read only once the job has finished.
        const std::pair<std::string, std::string> duplicates[] = {{"c.txt", "c (1).txt"},
                                                                  {"dir", "dir (1)"}};
        for (const auto& [name, duplicate] : duplicates) {
            QVERIFY(browser.settled());
            QVERIFY(browser.waitFor([&] { return browser.shown(name); }));
            window.pane().files()->selection().selectPaths({browser.path(name)});
            QVERIFY(window.validate(Action::duplicateItems));
            const auto before = count();
            window.perform(Action::duplicateItems);
            QVERIFY2(browser.waitFor([&] { return browser.queueIdle(); }), browser.jobs().c_str());
            QVERIFY2(fs::exists(browser.path(duplicate)), duplicate.c_str());
            QCOMPARE(count(), before + 1);
            QCOMPARE(window.fileUndoManager().undoActionName(), L("Duplicate"));
            QVERIFY(browser.step(true));
            QVERIFY(browser.waitFor([&] { return browser.queueIdle(); }));
            QVERIFY(!fs::exists(browser.path(duplicate)));
            QCOMPARE(count(), before);
            QVERIFY(browser.step(false));
            QVERIFY(browser.waitFor([&] { return browser.queueIdle(); }));
            QVERIFY(fs::exists(browser.path(duplicate)));
            QCOMPARE(count(), before + 1);
        }
    }

    // 20,000 rows: the listing is paged; an edit outlasts a refresh, which waits for it.
    void anInlineRenameWorksInAPagedFolder() {
        std::vector<std::string> files;
        for (int i = 0; i < 20000; ++i)
            files.push_back("file" + std::to_string(100000 + i) + ".txt");
        CreationBrowser browser(files);
        auto& window = browser.window();
        QVERIFY(window.pane().files()->isPaged());
        const std::string first = browser.path("file100000.txt");
        QVERIFY(browser.waitFor([&] {
            const auto row = window.pane().files()->rowForPath(first);
            return row && window.pane().files()->residentItem(*row);
        }));
        window.pane().files()->selection().selectPaths({first});
        QVERIFY(browser.waitFor(
            [&] { return window.pane().selection() == std::set<std::string>{first}; }));
        window.perform(Action::rename);
        // A paged listing prepares the item on its page source first.
        QVERIFY(browser.waitFor([&] { return browser.rename().editing(); }));
        QCOMPARE(browser.rename().inlineRenameField()->selectedText().toStdString(),
                 std::string("file100000"));

        const Uuid generation = window.pane().generation();
        window.pane().automaticRefresh().request(std::nullopt);
        browser.advance(1.0);
        QVERIFY(window.pane().generation() == generation);
        QVERIFY(browser.rename().editing());

        browser.type("first.txt", Qt::Key_Return);
        QVERIFY(browser.waitFor([&] { return fs::exists(browser.path("first.txt")); }));
        QVERIFY(!fs::exists(first));
        // The refresh held back by the edit fires at its next look.
        QVERIFY(browser.waitFor([&] {
            browser.advance(0.25);
            return window.pane().generation() != generation;
        }));
        QVERIFY(browser.settled());

        // A file made by another program joins the paged rows where it sorts, and a changed
        // one is patched, without the folder being read again.
        const auto requests = window.pane().listingController().requestIDs();
        const Uuid shown = window.pane().generation();
        writeFile(browser, "file099999.txt", "new");
        QVERIFY(browser.waitFor([&] {
            browser.advance(0.25);
            const auto top = window.pane().files()->item(0);
            return top && (*top)->name == "file099999.txt";
        }));
        QCOMPARE(window.pane().files()->rowCount(), 20001);
        writeFile(browser, "file099999.txt", "longer");
        QVERIFY(browser.waitFor([&] {
            browser.advance(0.25);
            const auto top = window.pane().files()->item(0);
            return top && (*top)->size == 6;
        }));
        QVERIFY(window.pane().generation() == shown);
        QVERIFY(window.pane().listingController().requestIDs() == requests);
    }

private:
    static void writeFile(CreationBrowser& browser, const std::string& name,
                          const std::string& text) {
        std::ofstream(browser.path(name), std::ios::binary | std::ios::trunc) << text;
    }
};

void runCreationCommandSuites(SuiteRunner& suites) {
    suites.run(CreationCommandsTest(), "Creation");
}

} // namespace ferrowin::testing

#include "CreationCommandTests.moc"
