// The commands on a window's selection through the real worker in a temporary home: opening
// folders and files, the context menu and its enabling, copy, cut and paste through the queue
// with undo and the conflict prompt, the clipboard shared with another X client, Escape
// stopping a load and the preview window. Screenshots of the context menu and the preview go
// to the screenshots folder for review.
#include "LiveBrowser.hpp"
#include "SuiteRunner.hpp"

#include "App/FolderPane.hpp"
#include "App/MainMenu.hpp"
#include "App/PreviewWindow.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/PropertiesWindow.hpp"
#include "App/StatusLine.hpp"
#include "App/WindowCommands.hpp"
#include "Browser/FilePasteboardIntake.hpp"
#include "Model/Localization.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>

namespace ferrowin::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> fixtureFiles{"a.txt", "b.txt", "c.txt", "sub/", "dest/"};

// A home of the test's own whose desktop entry opens text files by appending their paths to
// a log: GIO reads the entry and the defaults from the XDG folders set here.
struct TemporaryHome {
    TemporaryFolder folder;
    fs::path log = folder.path() / "opened.log";
    TemporaryHome() {
        const auto data = folder.path() / "data", config = folder.path() / "config";
        fs::create_directories(data / "applications");
        fs::create_directories(config);
        const auto opener = folder.path() / "opener";
        std::ofstream(opener) << "#!/bin/sh\nfor f; do echo \"$f\" >> '" << log.string()
                              << "'; done\n";
        fs::permissions(opener, fs::perms::owner_all);
        std::ofstream(data / "applications" / "ferrowin-test-opener.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Opener\nMimeType=text/plain;\n"
            << "Exec=" << opener.string() << " %F\n";
        // GIO lists an entry of the user's own folder for a type only through an association.
        std::ofstream(config / "mimeapps.list")
            << "[Default Applications]\ntext/plain=ferrowin-test-opener.desktop\n"
            << "[Added Associations]\ntext/plain=ferrowin-test-opener.desktop;\n";
        ::setenv("HOME", folder.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
};

std::vector<std::string> titles(const QMenu& menu) {
    std::vector<std::string> result;
    for (auto* action : menu.actions())
        if (action->isVisible())
            result.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return result;
}

QAction* find(const QMenu& menu, const std::string& title) {
    for (auto* action : menu.actions()) {
        if (action->text().toStdString() == title)
            return action;
        if (action->menu())
            if (auto* inner = find(*action->menu(), title))
                return inner;
    }
    return nullptr;
}

// The unlocalized name a desktop entry gives its application.
std::string entryName(const std::string& desktopFile) {
    std::ifstream in(desktopFile);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Name="))
            return line.substr(5);
    return {};
}

bool contains(const std::vector<std::string>& list, const std::string& title) {
    return std::find(list.begin(), list.end(), title) != list.end();
}

void select(LiveBrowser& browser, const std::set<std::string>& names) {
    std::set<std::string> paths;
    for (const auto& name : names)
        paths.insert(browser.path(name));
    browser.window().pane().files()->selection().selectPaths(paths);
    browser.window().pane().setSelectionFromFiles(paths);
}

// Waits for every job of the queue to end; false when one is still running after the bound.
bool queueIdle(LiveBrowser& browser) {
    return browser.waitFor([&] {
        const auto& jobs = browser.app->operations()->jobs();
        return std::all_of(jobs.begin(), jobs.end(), [](const Job& job) {
            return job.state == JobState::completed || job.state == JobState::cancelled ||
                   job.state == JobState::failed;
        });
    });
}

void screenshot(QWidget& widget, const std::string& name) {
    fs::create_directories(FERROWIN_SCREENSHOTS);
    QVERIFY(widget.grab().save(
        QString::fromStdString(std::string(FERROWIN_SCREENSHOTS) + "/" + name + ".png")));
}

} // namespace

class CommandsTest : public QObject {
    Q_OBJECT
    // Made before anything reads the XDG folders, which GLib reads once.
    std::unique_ptr<TemporaryHome> home_;
private slots:
    void initTestCase() { home_ = std::make_unique<TemporaryHome>(); }

    void theIntakeTakesPlainLocalFileURLsOnlyAndWithinItsLimits() {
        using namespace FilePasteboardIntake;
        const auto decoded = [](std::vector<std::string> items, Limits limits = {}) {
            return decode(
                std::int64_t(items.size()), limits,
                [&](std::int64_t i) { return std::optional(items[std::size_t(i)]); },
                [] { return true; });
        };
        QCOMPARE(decoded({"file:///tmp/a%20b", "FILE://LOCALHOST/tmp/a%20b", "file:///tmp/c/"}),
                 (std::vector<std::string>{"/tmp/a b", "/tmp/c"}));
        for (const auto* refused :
             {"https://host/a", "file://other/a", "file:///a?q", "file:///a#f", "file://u@/a",
              "file:///a%00b", "relative", "file:///a%zz"}) {
            try {
                decoded({refused});
                QFAIL(refused);
            } catch (const Refused& error) {
                QCOMPARE(int(error.reason), int(Refusal::malformed));
            }
        }
        Limits small;
        small.items = 2;
        small.itemBytes = 12;
        QCOMPARE(decoded({"file:///abcd", "file:///a"}, small).size(), std::size_t(2));
        for (const auto& items : std::vector<std::vector<std::string>>{
                 {"file:///a", "file:///b", "file:///c"}, {"file:///abcde"}}) {
            try {
                decoded(items, small);
                QFAIL("accepted past a limit");
            } catch (const Refused& error) {
                QCOMPARE(int(error.reason), int(Refusal::tooLarge));
            }
        }
        int reads = 0;
        try {
            decode(
                2, {}, [](std::int64_t) { return std::optional<std::string>("file:///a"); },
                [&] { return ++reads < 3; });
            QFAIL("accepted a changed source");
        } catch (const Refused& error) {
            QCOMPARE(int(error.reason), int(Refusal::changed));
        }
    }

    void theContextMenuOffersAndEnablesWhatTheSelectionAllows() {
        LiveBrowser browser(fixtureFiles);
        auto& window = browser.window();
        // The empty area.
        std::unique_ptr<QMenu> menu(window.commands().contextMenu());
        QCOMPARE(titles(*menu), (std::vector<std::string>{
                                    "New Empty File…", "New Folder…", "Paste", "-", "Copy Path",
                                    "Copy Details", "Open Folder in Terminal", "-", "Properties"}));
        QVERIFY(find(*menu, "Copy Path")->isEnabled());
        QVERIFY(!find(*menu, "Paste")->isEnabled()); // nothing on the clipboard yet

        // One file: Open With with its placeholder, Select Similar, "Rename", no Paste Into.
        select(browser, {"a.txt"});
        menu.reset(window.commands().contextMenu());
        auto shown = titles(*menu);
        QVERIFY(contains(shown, "Open With"));
        QVERIFY(contains(shown, "Select Similar"));
        QVERIFY(contains(shown, "Rename"));
        QVERIFY(!contains(shown, "Paste Into Folder"));
        QVERIFY(!find(*menu, "Open in New Tab"));
        QVERIFY(find(*menu, "Open")->isEnabled());
        QVERIFY(find(*menu, "Copy")->isEnabled());
        QVERIFY(find(*menu, "Cut")->isEnabled());
        QVERIFY(find(*menu, "Copy Filenames")->isEnabled());
        QVERIFY(find(*menu, "Extract Here…") == nullptr);

        // One folder: Open and Navigate with the tab and window items, no Open With, Paste
        // Into Folder (disabled until files are copied), no Select Similar.
        select(browser, {"sub"});
        menu.reset(window.commands().contextMenu());
        shown = titles(*menu);
        QVERIFY(!contains(shown, "Open With"));
        QVERIFY(!contains(shown, "Select Similar"));
        QVERIFY(contains(shown, "Paste Into Folder"));
        QVERIFY(find(*menu, "Open in New Tab")->isEnabled());
        QVERIFY(find(*menu, "Open in New Window")->isEnabled());
        QVERIFY(!find(*menu, "Paste Into Folder")->isEnabled());
        select(browser, {"a.txt"});
        window.perform(Action::copyFiles);
        select(browser, {"sub"});
        menu.reset(window.commands().contextMenu());
        QVERIFY(find(*menu, "Paste Into Folder")->isEnabled());

        // Several items: "Rename Items…", no Select Similar; the menu bar agrees.
        select(browser, {"a.txt", "b.txt", "sub"});
        menu.reset(window.commands().contextMenu());
        shown = titles(*menu);
        QVERIFY(contains(shown, "Rename Items…"));
        QVERIFY(!contains(shown, "Select Similar"));
        QVERIFY(find(*menu, "Open in New Tab")->isEnabled());
        QVERIFY(!find(*menu, "Open Item Location"));
        for (const auto& [action, enabled] :
             std::vector<std::pair<Action, bool>>{{Action::copy, true},
                                                  {Action::cut, true},
                                                  {Action::paste, true},
                                                  {Action::openSelected, true},
                                                  {Action::showItemLocation, false},
                                                  {Action::stopLoading, false},
                                                  {Action::rename, true}})
            QCOMPARE(window.validate(action), enabled);

        menu.reset(window.commands().contextMenu());
        menu->popup(window.mapToGlobal(QPoint(200, 200)));
        browser.pump();
        screenshot(*menu, "context-menu-selection");
        menu->close();
    }

    void foldersOpenInTheTabInNewTabsAndInNewWindows() {
        LiveBrowser browser(fixtureFiles);
        auto& window = browser.window();
        select(browser, {"sub", "dest"});
        window.perform(Action::openNewTab);
        QCOMPARE(window.tabSet().tabs().size(), std::size_t(3));
        QCOMPARE(window.tabSet().active(), std::int64_t(0));
        QCOMPARE(window.tabSet().tabs()[1].history.current().location.folderPath(),
                 browser.path("dest"));
        QCOMPARE(window.tabSet().tabs()[2].history.current().location.folderPath(),
                 browser.path("sub"));

        window.perform(Action::openNewWindow);
        QCOMPARE(browser.app->windows().size(), std::size_t(3));
        for (auto* each : browser.app->windows())
            QVERIFY(browser.settled(*each));

        select(browser, {"sub"});
        window.perform(Action::openSelected);
        QCOMPARE(window.tabSet().location().folderPath(), browser.path("sub"));
        QVERIFY(browser.settled(window));
        for (auto* each :
             std::vector(browser.app->windows().begin() + 1, browser.app->windows().end()))
            each->close();
        browser.pump();
    }

    void aFileOpensWithTheDesktopDefault() {
        const auto& home = *home_;
        LiveBrowser browser(fixtureFiles);
        select(browser, {"a.txt", "b.txt"});
        browser.window().perform(Action::openSelected);
        QVERIFY(browser.waitFor([&] {
            std::ifstream in(home.log);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            return text.find(browser.path("a.txt")) != std::string::npos &&
                   text.find(browser.path("b.txt")) != std::string::npos;
        }));
        // Open With and Properties name each application as its desktop entry names it, not
        // by its file's name.
        select(browser, {"a.txt"});
        std::unique_ptr<QMenu> menu(browser.window().commands().contextMenu());
        QMenu* openWith = find(*menu, "Open With")->menu();
        const auto listed = [&] {
            std::vector<QAction*> found;
            for (auto* action : openWith->actions())
                if (action->data().isValid())
                    found.push_back(action);
            return found;
        };
        QVERIFY(browser.waitFor([&] { return !listed().empty(); }));
        for (auto* action : listed()) {
            const std::string title = action->text().toStdString();
            QCOMPARE(title.substr(0, title.rfind(" (Default)")),
                     entryName(action->data().toString().toStdString()));
        }
        openWith->popup(QPoint(40, 40));
        browser.pump();
        screenshot(*openWith, "open-with");
        openWith->hide();
        const auto before = browser.window().commands().properties().propertiesWindows().size();
        browser.window().perform(Action::showProperties);
        QVERIFY(browser.waitFor([&] {
            return browser.window().commands().properties().propertiesWindows().size() ==
                   before + 1;
        }));
        auto* properties = browser.window().commands().properties().propertiesWindows().back();
        QVERIFY(browser.waitFor(
            [&] { return properties->details() && !properties->details()->scanning; }));
        if (const auto& application = properties->details()->defaultApplication)
            QCOMPARE(properties->findChild<QLabel*>("propertiesApplication")->text().toStdString(),
                     entryName(*application));
        properties->close();
        browser.pump();

        // Open With passes the selection in ascending path order.
        fs::remove(home.log);
        select(browser, {"c.txt", "a.txt", "b.txt"});
        browser.window().commands().opening().openWith(
            (home.folder.path() / "data/applications/ferrowin-test-opener.desktop").string());
        const std::string wanted = browser.path("a.txt") + "\n" + browser.path("b.txt") + "\n" +
                                   browser.path("c.txt") + "\n";
        QVERIFY(browser.waitFor([&] {
            std::ifstream in(home.log);
            return std::string((std::istreambuf_iterator<char>(in)), {}) == wanted;
        }));
    }

    // A window that pages every listing of more than three entries: the opening commands take
    // the whole prepared selection of Select All.
    void theOpeningCommandsTakeTheWholePagedSelection() {
        const auto& home = *home_;
        fs::remove(home.log);
        LiveBrowser browser({"files/", "files/p1.txt", "files/p2.txt", "files/p3.txt",
                             "files/p4.txt", "folders/f1/", "folders/f2/", "folders/f3/",
                             "folders/f4/"});
        PagedWindow paged(browser, Location::folder(browser.path("files")));
        auto& window = paged.window();
        QVERIFY(browser.settled(window));
        QVERIFY(window.pane().files()->isPaged());
        const auto opened = [&](const std::string& wanted) {
            return browser.waitFor([&] {
                std::ifstream in(home.log);
                return std::string((std::istreambuf_iterator<char>(in)), {}) == wanted;
            });
        };
        std::string files;
        for (const auto* name : {"p1.txt", "p2.txt", "p3.txt", "p4.txt"})
            files += browser.path(std::string("files/") + name) + "\n";

        QVERIFY(paged.selectAll(4));
        QVERIFY(paged.key(Qt::Key_Return));
        QVERIFY(opened(files));
        // Revealing takes exactly one item.
        QVERIFY(paged.summarized());
        QVERIFY(!window.validate(Action::showItemLocation));
        // The application chosen in Open With receives every selected file.
        fs::remove(home.log);
        {
            std::unique_ptr<QMenu> menu(window.commands().contextMenu());
            QAction* opener = nullptr;
            QVERIFY(browser.waitFor(
                [&] { return (opener = find(*menu, "Test Opener" + L(" (Default)"))); }));
            opener->trigger();
            QVERIFY(opened(files));
        }

        window.pane().navigate(Location::folder(browser.path("folders")));
        QVERIFY(browser.settled(window));
        QVERIFY(paged.selectAll(4));
        const auto tabs = window.tabSet().tabs().size();
        QVERIFY(paged.summarized());
        std::unique_ptr<QMenu> menu(window.commands().contextMenu());
        QAction* newTabs = nullptr;
        QVERIFY(browser.waitFor([&] { return (newTabs = find(*menu, "Open in New Tab")); }));
        newTabs->trigger();
        QVERIFY(browser.waitFor([&] { return window.tabSet().tabs().size() == tabs + 4; }));
        QCOMPARE(window.tabSet().tabs().back().history.current().location,
                 Location::folder(browser.path("folders/f4")));
        QVERIFY(paged.key(Qt::Key_Return));
        QVERIFY(browser.waitFor([&] {
            return window.tabSet().location() == Location::folder(browser.path("folders/f1"));
        }));
    }

    void copiedFilesPasteThroughTheQueueAndAreUndone() {
        LiveBrowser browser(fixtureFiles, false, true);
        auto& window = browser.window();
        select(browser, {"a.txt", "b.txt", "c.txt"});
        window.perform(Action::copy);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data->data("x-special/gnome-copied-files").startsWith("copy\nfile://"));
        QCOMPARE(data->data("text/uri-list").count("\r\n"), 3);

        window.pane().navigate(Location::folder(browser.path("dest")));
        QVERIFY(browser.settled(window));
        QVERIFY(window.validate(Action::paste));
        window.perform(Action::paste);
        QVERIFY(queueIdle(browser));
        const Job& job = browser.app->operations()->jobs().back();
        QCOMPARE(job.kind, OperationKind::copy);
        QVERIFY2(job.state == JobState::completed, job.error.value_or("").c_str());
        for (const auto* name : {"a.txt", "b.txt", "c.txt"}) {
            QVERIFY(fs::exists(browser.path(std::string("dest/") + name)));
            QVERIFY(fs::exists(browser.path(name)));
        }
        QVERIFY(browser.waitFor([&] { return window.fileUndoManager().canUndo(); }));
        window.perform(Action::undoFileOperation);
        QVERIFY(queueIdle(browser));
        QVERIFY(browser.waitFor([&] { return !fs::exists(browser.path("dest/a.txt")); }));
        QVERIFY(!fs::exists(browser.path("dest/c.txt")));
        QVERIFY(fs::exists(browser.path("a.txt")));
    }

    void cutFilesAreDimmedAndPasteMovesThem() {
        LiveBrowser browser(fixtureFiles, false, true);
        auto& window = browser.window();
        select(browser, {"a.txt", "b.txt", "c.txt"});
        window.perform(Action::cut);
        QCOMPARE(window.pane().files()->cutPaths().size(), std::size_t(3));
        QVERIFY(QGuiApplication::clipboard()
                    ->mimeData()
                    ->data("x-special/gnome-copied-files")
                    .startsWith("cut\n"));
        select(browser, {"dest"});
        window.perform(Action::pasteIntoFolder);
        QVERIFY(window.pane().files()->cutPaths().empty());
        QVERIFY(queueIdle(browser));
        const Job& job = browser.app->operations()->jobs().back();
        QCOMPARE(job.kind, OperationKind::move);
        QVERIFY2(job.state == JobState::completed, job.error.value_or("").c_str());
        for (const auto* name : {"a.txt", "b.txt", "c.txt"}) {
            QVERIFY(fs::exists(browser.path(std::string("dest/") + name)));
            QVERIFY(!fs::exists(browser.path(name)));
        }
    }

    // Another file manager's cut, offered in GNOME's list: pasted as a move once the outside
    // selection is bound, and the board emptied so that it moves nothing twice.
    void anOutsideCutIsMovedAndTheBoardEmptied() {
        LiveBrowser browser(fixtureFiles, false, true);
        auto& window = browser.window();
        auto* data = new QMimeData;
        data->setData(
            "x-special/gnome-copied-files",
            ("cut\nfile://" + browser.path("a.txt") + "\nfile://" + browser.path("b.txt")).c_str());
        QGuiApplication::clipboard()->setMimeData(data);
        window.pane().navigate(Location::folder(browser.path("dest")));
        QVERIFY(browser.settled(window));
        QVERIFY(browser.waitFor([&] { return window.validate(Action::paste); }));
        const auto before = browser.app->operations()->jobs().size();
        window.perform(Action::paste);
        QVERIFY(browser.waitFor([&] { return browser.app->operations()->jobs().size() > before; }));
        QVERIFY(queueIdle(browser));
        const Job& job = browser.app->operations()->jobs().back();
        QCOMPARE(job.kind, OperationKind::move);
        QVERIFY2(job.state == JobState::completed, job.error.value_or("").c_str());
        for (const auto* name : {"a.txt", "b.txt"}) {
            QVERIFY(fs::exists(browser.path(std::string("dest/") + name)));
            QVERIFY(!fs::exists(browser.path(name)));
        }
        QVERIFY(!window.validate(Action::paste));
    }

    // A name a frame cannot carry is refused by that name, not as a selection too large.
    void aPastedNameThatIsNotUtf8IsRefusedByItsName() {
        LiveApplication browser(
            [](TemporaryFolder& folder) { makeFixtureFiles(folder, fixtureFiles, "1"); },
            {.queueOnClient = true, .activeWindow = true});
        auto& window = browser.window();
        std::ofstream(browser.path("caf\xE9.txt")) << "1";
        auto* data = new QMimeData;
        data->setData("text/uri-list", ("file://" + browser.path("caf%E9.txt") + "\r\n").c_str());
        QGuiApplication::clipboard()->setMimeData(data);
        window.pane().navigate(Location::folder(browser.path("dest")));
        QVERIFY(browser.settled(window));
        QVERIFY(browser.waitFor([&] { return window.validate(Action::paste); }));
        const auto before = browser.app->operations()->jobs().size();
        window.activateWindow();
        window.pane().files()->widgets().focus();
        QVERIFY(browser.waitFor([&] {
            const QWidget* focused = QApplication::focusWidget();
            return focused && focused->window() == &window;
        }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
        QMessageBox* error = nullptr;
        QVERIFY(browser.waitFor([&] {
            for (auto* box : window.findChildren<QMessageBox*>("errorAlert"))
                if (box->isVisible())
                    error = box;
            return error != nullptr;
        }));
        QCOMPARE(error->informativeText().toStdString(),
                 L("“%@” has a name that is not valid UTF-8, so this operation cannot report it. "
                   "Rename the item and try again.",
                   browser.path("caf\uFFFD.txt")));
        QCOMPARE(browser.app->operations()->jobs().size(), before);
    }

    void aPasteOntoExistingNamesIsAnsweredThroughTheConflictPrompt() {
        LiveBrowser browser({"a.txt", "b.txt", "dest/", "dest/a.txt", "dest/b.txt"}, false, true);
        auto& window = browser.window();
        std::ofstream(browser.path("a.txt")) << "new";
        select(browser, {"a.txt"});
        window.perform(Action::copy);
        window.pane().navigate(Location::folder(browser.path("dest")));
        QVERIFY(browser.settled(window));

        const auto answer = [&](const std::string& button) {
            QMessageBox* alert = nullptr;
            QVERIFY(browser.waitFor([&] {
                alert = window.findChild<QMessageBox*>("conflictAlert");
                return alert && alert->isVisible();
            }));
            for (auto* each : alert->buttons())
                if (each->text().toStdString() == button)
                    each->click();
            QVERIFY(queueIdle(browser));
        };
        // Replace: the copy takes the name.
        window.perform(Action::paste);
        answer(L("Replace"));
        std::ifstream replaced(browser.path("dest/a.txt"));
        std::string text;
        replaced >> text;
        QCOMPARE(text, std::string("new"));
        // Rename: both are kept.
        select(browser, {});
        window.perform(Action::paste);
        answer(L("Rename"));
        int copies = 0;
        for (const auto& entry : fs::directory_iterator(browser.path("dest")))
            copies += entry.path().filename().string().starts_with("a") ? 1 : 0;
        QCOMPARE(copies, 2);
    }

    void escapeStopsALoad() {
        LiveBrowser browser(fixtureFiles);
        auto& window = browser.window();
        window.pane().navigate(Location::folder(browser.path("sub")));
        QVERIFY(window.pane().isLoading());
        QVERIFY(window.validate(Action::stopLoading));
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&window, &escape);
        QVERIFY(!window.pane().isLoading());
        QVERIFY(browser.waitFor([&] {
            return window.pane().statusNotice() &&
                   window.pane().statusNotice()->starts_with(L("Loading stopped · %@", ""));
        }));
        QVERIFY(!window.validate(Action::stopLoading));
        // With no load running, Escape closes the search and clears its text.
        window.pane().searchBar().begin();
        window.pane().searchBar().field()->setText("a");
        window.pane().searchBar().changed();
        QVERIFY(window.pane().searchBar().visible());
        QVERIFY(browser.waitFor([&] { return !window.pane().isLoading(); }));
        QApplication::sendEvent(&window, &escape);
        QVERIFY(!window.pane().searchBar().visible());
        QVERIFY(window.pane().searchBar().field()->text().isEmpty());
    }

    // Space previews the selection in ascending path order whatever the tab's sort, the arrow
    // keys page through it without touching the window's selection, Space closes it.
    void spacePagesThroughTheSelectionInPathOrder() {
        LiveBrowser browser(fixtureFiles);
        auto& window = browser.window();
        window.resize(900, 600);
        window.show();
        std::ofstream(browser.path("a.txt")) << "The first lines of a.txt\n";
        std::ofstream(browser.path("c.txt")) << "The first lines of c.txt\n";
        window.pane().sortChanged("name", false);
        QVERIFY(browser.waitFor([&] { return !window.pane().isLoading(); }));
        select(browser, {"a.txt", "c.txt"});
        window.pane().files()->widgets().focus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        auto* preview = window.commands().opening().previewWindow();
        QVERIFY(preview && preview->isVisible());
        QCOMPARE(preview->itemCount(), std::size_t(2));
        QCOMPARE(preview->shownPath(), browser.path("a.txt"));
        const auto showsText = [&](const char* line) {
            const auto* text = preview->findChild<QPlainTextEdit*>("previewText");
            return std::string(preview->shownKind()) == "text" && text &&
                   text->toPlainText().toStdString() == line;
        };
        QVERIFY(browser.waitFor([&] { return showsText("The first lines of a.txt\n"); }));
        QCOMPARE(preview->windowTitle(), QString("Preview"));
        browser.pump();
        screenshot(*preview, "preview-two-files");
        QTest::keyClick(preview, Qt::Key_Right);
        QCOMPARE(preview->shownPath(), browser.path("c.txt"));
        QVERIFY(browser.waitFor([&] { return showsText("The first lines of c.txt\n"); }));
        QTest::keyClick(preview, Qt::Key_Down);
        QCOMPARE(preview->shownPath(), browser.path("c.txt"));
        QTest::keyClick(preview, Qt::Key_Left);
        QCOMPARE(preview->shownPath(), browser.path("a.txt"));
        browser.pump();
        QCOMPARE(window.pane().selection(),
                 (std::set<std::string>{browser.path("a.txt"), browser.path("c.txt")}));
        select(browser, {"sub"});
        window.perform(Action::quickLook);
        QCOMPARE(std::string(preview->shownKind()), std::string("facts"));
        screenshot(*preview, "preview-folder");
        QTest::keyClick(preview, Qt::Key_Space);
        browser.pump();
        QVERIFY(!window.commands().opening().previewWindow());
    }

    // An image is decoded by the confined thumbnail helper, at the preview's size, and shown
    // once it arrives; the window decodes nothing itself.
    void anImageIsRenderedByTheThumbnailHelper() {
        LiveBrowser browser(fixtureFiles);
        auto& window = browser.window();
        window.show();
        QImage photo(1200, 900, QImage::Format_RGB32);
        photo.fill(QColor(40, 120, 200));
        QVERIFY(photo.save(QString::fromStdString(browser.path("photo.png"))));
        window.perform(Action::refresh);
        QVERIFY(browser.waitFor([&] { return !window.pane().isLoading(); }));
        select(browser, {"photo.png"});
        window.pane().files()->widgets().focus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        auto* preview = window.commands().opening().previewWindow();
        QVERIFY(preview);
        QVERIFY(browser.waitFor([&] { return std::string(preview->shownKind()) == "image"; }));
        const auto* shown = preview->findChild<QLabel*>("previewImage");
        QVERIFY(shown);
        const QSize size = shown->pixmap().size();
        QVERIFY(size.width() > 0 && size.width() <= 2 * PreviewWindow::imageSide);
        QCOMPARE(size.width() * 3, size.height() * 4);
        screenshot(*preview, "preview-image");
    }

    // A FIFO named like a text file is never read: its preview shows its facts at once instead
    // of waiting for a writer.
    void spaceOnAFifoReturnsAtOnce() {
        LiveBrowser browser(fixtureFiles);
        auto& window = browser.window();
        window.show();
        QCOMPARE(::mkfifo(browser.path("notes.txt").c_str(), 0600), 0);
        window.perform(Action::refresh);
        browser.pump();
        QVERIFY(browser.waitFor([&] { return !window.pane().isLoading(); }));
        select(browser, {"notes.txt"});
        window.pane().files()->widgets().focus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        auto* preview = window.commands().opening().previewWindow();
        QVERIFY(preview && preview->isVisible());
        QCOMPARE(preview->shownPath(), browser.path("notes.txt"));
        QCOMPARE(std::string(preview->shownKind()), std::string("facts"));
        const auto* facts = preview->findChild<QLabel*>("previewFacts");
        QVERIFY(facts);
        QVERIFY(browser.waitFor(
            [&] { return facts->text().endsWith("The text of this item is unavailable."); }));
        screenshot(*preview, "preview-fifo");
    }

    // The window's process opens no previewed file: its text and image come from the helpers.
    // An unprivileged fanotify listener learns the process id of its own opens only, which is
    // what this needs; the helpers' opens show that the watch works.
    void previewingOpensNoFileInTheWindowsProcess() {
        LiveBrowser browser(fixtureFiles);
        auto& window = browser.window();
        window.show();
        std::ofstream(browser.path("notes")) << "No extension, so only its contents tell\n";
        QImage photo(64, 48, QImage::Format_RGB32);
        photo.fill(QColor(200, 40, 40));
        QVERIFY(photo.save(QString::fromStdString(browser.path("photo.png"))));
        const platform::UniqueFd watch(::fanotify_init(
            FAN_CLASS_NOTIF | FAN_REPORT_FID | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY));
        if (!watch)
            QSKIP("fanotify is not available to this user");
        for (const char* name : {"notes", "photo.png"})
            QCOMPARE(::fanotify_mark(watch.get(), FAN_MARK_ADD, FAN_OPEN, AT_FDCWD,
                                     browser.path(name).c_str()),
                     0);
        window.perform(Action::refresh);
        QVERIFY(browser.waitFor([&] { return !window.pane().isLoading(); }));
        select(browser, {"notes", "photo.png"});
        window.pane().files()->widgets().focus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        auto* preview = window.commands().opening().previewWindow();
        QVERIFY(preview);
        QVERIFY(browser.waitFor([&] { return std::string(preview->shownKind()) == "text"; }));
        QTest::keyClick(preview, Qt::Key_Right);
        QVERIFY(browser.waitFor([&] { return std::string(preview->shownKind()) == "image"; }));
        // With file identifiers, records are not 8-byte aligned: each is copied out.
        int own = 0, others = 0;
        char buffer[8192];
        for (ssize_t got; (got = ::read(watch.get(), buffer, sizeof buffer)) > 0;) {
            fanotify_event_metadata event{};
            for (ssize_t at = 0; at + ssize_t(sizeof event) <= got; at += event.event_len) {
                std::memcpy(&event, buffer + at, sizeof event);
                if (event.event_len < sizeof event)
                    break;
                ++(event.pid == ::getpid() ? own : others);
            }
        }
        QCOMPARE(own, 0);
        QVERIFY(others > 0);
    }
};

// The clipboard shared with another client of a real X server.
class CommandsX11Test : public QObject {
    Q_OBJECT
    std::unique_ptr<TemporaryHome> home_;
private slots:
    void initTestCase() { home_ = std::make_unique<TemporaryHome>(); }

    void theClipboardIsSharedWithAnotherClient() {
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("needs a real X server");
        LiveBrowser browser(fixtureFiles, false, true);
        auto& window = browser.window();
        // Theirs pastes here.
        QProcess writer;
        writer.start("xclip",
                     {"-selection", "clipboard", "-t", "x-special/gnome-copied-files", "-i"});
        QVERIFY(writer.waitForStarted());
        writer.write(("copy\nfile://" + browser.path("a.txt") + "\nfile://" + browser.path("b.txt"))
                         .c_str());
        writer.closeWriteChannel();
        QVERIFY(browser.waitFor([&] { return writer.state() == QProcess::NotRunning; }));
        QVERIFY(browser.waitFor([&] { return window.validate(Action::paste); }));
        window.pane().navigate(Location::folder(browser.path("dest")));
        QVERIFY(browser.settled(window));
        window.perform(Action::paste);
        QVERIFY(browser.waitFor([&] {
            return fs::exists(browser.path("dest/a.txt")) && fs::exists(browser.path("dest/b.txt"));
        }));
        QVERIFY(queueIdle(browser));

        // Ours is read back by it.
        window.pane().navigate(Location::folder(browser.root()));
        QVERIFY(browser.settled(window));
        select(browser, {"c.txt"});
        window.perform(Action::copy);
        QProcess reader;
        reader.start("xclip", {"-selection", "clipboard", "-t", "text/uri-list", "-o"});
        QVERIFY(browser.waitFor([&] { return reader.state() == QProcess::NotRunning; }));
        QCOMPARE(reader.readAllStandardOutput().trimmed().toStdString(),
                 "file://" + browser.path("c.txt"));
    }
};

void runCommandSuites(SuiteRunner& suites) {
    suites.run(CommandsTest(), "Commands");
    suites.run(CommandsX11Test(), "CommandsX11");
}

} // namespace ferrowin::testing

#include "CommandTests.moc"
