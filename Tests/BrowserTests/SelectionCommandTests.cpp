// The commands on a browser window's selection through the real worker of a bundle of this
// program's own: select by kind, name, extension and inverse over a folder of mixed items and
// over a paged folder of 200,000 entries whose rows stay in the listing cache (its page source
// counts the rows it hands out), the paged selection's size in the status line, the copied
// paths on the clipboard, a bookmark added and removed, and the folder opened in a terminal.
#include "LiveBrowser.hpp"
#include "SuiteRunner.hpp"

#include "Browser/CountStatus.hpp"
#include "Model/Localization.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/NativeListingPages.hpp"

#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ferrowin::testing {
namespace {

namespace fs = std::filesystem;

// The window of a live browser under test, with virtual time moving on while it waits so that
// the pauses of the menu summary and of the availability question pass.
struct CommandWindow {
    LiveBrowser& browser;

    BrowserWindow& window() const { return browser.window(); }
    std::string path(const std::string& name) const { return browser.path(name); }
    bool waitFor(const std::function<bool()>& done, int seconds = 60) {
        return browser.waitFor(
            [&] {
                if (done())
                    return true;
                browser.harness.moveClock(0.05);
                return false;
            },
            seconds);
    }
    // Runs the command and waits for the selection it makes.
    bool selects(Action action, const std::set<std::string>& expected) {
        window().perform(action);
        return waitFor([&] { return window().pane().selection() == expected; });
    }
    std::set<std::string> paths(std::initializer_list<const char*> names) const {
        std::set<std::string> result;
        for (const auto* name : names)
            result.insert(path(name));
        return result;
    }
    // Answers the name sheet with the text.
    void answerNameSheet(const QString& text) {
        auto* sheet = window().findChild<QDialog*>("nameSheet");
        QVERIFY(sheet);
        sheet->findChild<QLineEdit*>("nameField")->setText(text);
        sheet->accept();
    }
    // The listing shows its rows with every detail: a query that starts now finds its rows
    // where they will stay (a link to a folder moves among the folders once it is resolved).
    bool complete(std::int64_t rows) {
        return waitFor([&] {
            const auto& items = window().pane().files()->resident().items();
            return std::int64_t(items.count()) == rows &&
                   std::all_of(items.begin(), items.end(), [](const FileItem& item) {
                       return item->metadataComplete.value_or(false);
                   });
        });
    }
};

std::string clipboardText() {
    return QGuiApplication::clipboard()->text().toStdString();
}

// A folder of mixed items: files (one empty, one whose name carries a diacritic), a folder and
// two links.
void fillMixed(TemporaryFolder& folder) {
    folder.write("a.txt", "1");
    folder.write("B.TXT", "22");
    folder.write("empty.txt", "");
    folder.write("Café menu.md", "333");
    fs::create_directories(folder.path() / "sub");
    fs::create_symlink("a.txt", folder.path() / "link");
    fs::create_symlink("sub", folder.path() / "folderLink");
}

} // namespace

class SelectCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void eachSelectCommandSelectsItsKindInAFolderOfMixedItems() {
        LiveBrowser live(fillMixed, true);
        CommandWindow browser{live};
        auto& window = browser.window();
        QVERIFY(browser.complete(7));
        QVERIFY(browser.waitFor([&] { return window.validate(Action::selectEmptyFiles); }));
        QVERIFY(browser.waitFor([&] { return window.validate(Action::selectSymbolicLinks); }));
        QVERIFY(browser.selects(Action::selectFiles,
                                browser.paths({"a.txt", "B.TXT", "empty.txt", "Café menu.md"})));
        QVERIFY(browser.selects(Action::selectFolders, browser.paths({"sub"})));
        QVERIFY(browser.selects(Action::selectEmptyFiles, browser.paths({"empty.txt"})));
        QVERIFY(
            browser.selects(Action::selectSymbolicLinks, browser.paths({"link", "folderLink"})));

        // The same extension as the one selected file, whatever its case; a folder has none.
        window.pane().files()->selection().selectPaths({browser.path("sub")});
        QVERIFY(!window.validate(Action::selectSameExtension));
        window.pane().files()->selection().selectPaths({browser.path("a.txt")});
        QVERIFY(window.validate(Action::selectSameExtension));
        QVERIFY(browser.selects(Action::selectSameExtension,
                                browser.paths({"a.txt", "B.TXT", "empty.txt"})));

        // Inverted: everything shown that was not selected.
        QVERIFY(browser.selects(Action::invertSelection,
                                browser.paths({"Café menu.md", "sub", "link", "folderLink"})));

        // A pattern folds case and diacritics; an answer after the window moved on is dropped.
        window.perform(Action::selectMatching);
        browser.answerNameSheet("CAFE*");
        QVERIFY(browser.waitFor(
            [&] { return window.pane().selection() == browser.paths({"Café menu.md"}); }));
        window.perform(Action::selectMatching);
        window.pane().reload();
        browser.answerNameSheet("*");
        live.pump();
        QVERIFY(!window.commands().selection().selectionQuery().running());
        // Not just loaded: a query answered while the links' details still arrive is dropped,
        // as the rows it was asked of have changed by then.
        QVERIFY(browser.complete(7));
        window.perform(Action::selectMatching);
        browser.answerNameSheet("*");
        QVERIFY(browser.waitFor([&] { return window.pane().selection().size() == 7; }));
    }

    void copiedPathsAndBookmarksComeFromTheSelection() {
        LiveBrowser live(fillMixed, true);
        CommandWindow browser{live};
        auto& window = browser.window();
        QVERIFY(browser.complete(7));
        const std::string root = live.root();

        // With nothing selected, Copy Path copies the folder shown.
        window.pane().files()->selection().selectPaths({});
        window.perform(Action::copyLocation);
        QCOMPARE(clipboardText(), root);

        window.pane().files()->selection().selectPaths(
            {browser.path("sub"), browser.path("a.txt")});
        QVERIFY(window.validate(Action::copyRelativePaths));
        QVERIFY(window.validate(Action::copyParentFolderPaths));
        window.perform(Action::copyLocation);
        QCOMPARE(clipboardText(), browser.path("a.txt") + "\n" + browser.path("sub"));
        // In the tab's order: folders first, then by name.
        window.perform(Action::copyRelativePaths);
        QCOMPARE(clipboardText(), std::string("sub\na.txt"));
        window.perform(Action::copyParentFolderPaths);
        QCOMPARE(clipboardText(), root);
        window.perform(Action::copyFileURLs);
        QCOMPARE(clipboardText(),
                 "file://" + browser.path("sub") + "\nfile://" + browser.path("a.txt"));
        window.pane().files()->selection().selectPaths({browser.path("Café menu.md")});
        window.perform(Action::copyShellQuotedPaths);
        QCOMPARE(clipboardText(), "'" + browser.path("Café menu.md") + "'");
        // A text copy ends a pending cut: its items are drawn normally again.
        live.app->clipboard().recordCut({browser.path("a.txt")});
        QVERIFY(!window.pane().files()->cutPaths().empty());
        window.perform(Action::copyFileURLs);
        QCOMPARE(clipboardText(), "file://" + root + "/Caf%C3%A9%20menu.md");
        QVERIFY(window.pane().files()->cutPaths().empty());
        // During a search relative paths have no base.
        window.pane().searchBar().begin();
        live.pump();
        QVERIFY(!window.validate(Action::copyRelativePaths));
        window.pane().searchBar().close();
        QVERIFY(browser.waitFor([&] { return !window.pane().isLoading(); }));

        // Add to Bookmarks takes the folders of the selection only; the sidebar removes it.
        window.pane().files()->selection().selectPaths({browser.path("sub")});
        QVERIFY(window.validate(Action::bookmarkSelection));
        window.perform(Action::bookmarkSelection);
        const auto& bookmarks = live.app->bookmarks().items();
        const auto added = std::find_if(bookmarks.begin(), bookmarks.end(), [&](const Bookmark& b) {
            return b.path == browser.path("sub");
        });
        QVERIFY(added != bookmarks.end());
        window.pane().files()->selection().selectPaths(
            {browser.path("sub"), browser.path("a.txt")});
        QVERIFY(!window.validate(Action::bookmarkSelection));
        live.app->bookmarks().remove(added->id);
        QVERIFY(std::none_of(live.app->bookmarks().items().begin(),
                             live.app->bookmarks().items().end(),
                             [&](const Bookmark& b) { return b.path == browser.path("sub"); }));
    }

    void theFolderOpensInTheDesktopsTerminal() {
        TemporaryFolder tools;
        const auto opened = tools.path() / "opened";
        const auto terminal =
            tools.write("x-terminal-emulator", "#!/bin/sh\npwd > '" + opened.string() + "'\n");
        fs::permissions(terminal, fs::perms::owner_all);
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (tools.path().string() + ":" + path).c_str(), 1);
        LiveBrowser live(fillMixed, true);
        CommandWindow browser{live};
        auto& window = browser.window();
        QVERIFY(browser.complete(7));
        // A file is no folder to open; the selected folder is, and so is the shown one.
        window.pane().files()->selection().selectPaths({browser.path("a.txt")});
        QVERIFY(!window.validate(Action::openFolderInTerminal));
        for (const auto& [selection, expected] :
             {std::pair{std::set<std::string>{browser.path("sub")}, browser.path("sub")},
              std::pair{std::set<std::string>{}, live.root()}}) {
            fs::remove(opened);
            window.pane().files()->selection().selectPaths(selection);
            QVERIFY(window.validate(Action::openFolderInTerminal));
            window.perform(Action::openFolderInTerminal);
            QVERIFY(
                browser.waitFor([&] { return fs::exists(opened) && fs::file_size(opened) > 0; }));
            std::ifstream in(opened);
            std::string line;
            std::getline(in, line);
            QCOMPARE(fs::canonical(line).string(), fs::canonical(expected).string());
        }
        ::setenv("PATH", path.c_str(), 1);
    }
};

constexpr int largeFileCount = 199'990;

// 200,000 entries made by one loop on the folder's descriptor: files "f000000.txt" onwards,
// every thousandth a .md file, every 5,000th empty and the others one byte long; 8 folders and
// two links, one to a file and one to a folder, which sort last.
void fillLarge(TemporaryFolder& folder) {
    const platform::UniqueFd dir(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QVERIFY(dir.get() >= 0);
    for (int n = 0; n < largeFileCount; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "f%06d.%s", n, n % 1000 == 7 ? "md" : "txt");
        const platform::UniqueFd file(
            ::openat(dir.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        QVERIFY(file.get() >= 0);
        // One byte long without a byte written: no block to allocate, write back or free, so
        // that making and removing the folder costs no disk time.
        if (n % 5000 != 3)
            QCOMPARE(::ftruncate(file.get(), 1), 0);
    }
    for (int n = 0; n < 8; ++n)
        QCOMPARE(::mkdirat(dir.get(), ("dir" + std::to_string(n)).c_str(), 0755), 0);
    QCOMPARE(::symlinkat("f000000.txt", dir.get(), "link0"), 0);
    QCOMPARE(::symlinkat("dir0", dir.get(), "link1"), 0);
}

class PagedSelectionTest : public QObject {
    Q_OBJECT
private slots:
    // 200,000 entries: the commands run on the page source, which never hands out every row.
    void selectCommandsRunOnAFolderOfTwoHundredThousandEntries() {
        LiveBrowser live(fillLarge, true, false, 600);
        CommandWindow browser{live};
        auto& window = browser.window();
        QCOMPARE(window.pane().files()->rowCount(), 200'000);
        QVERIFY(window.pane().files()->isPaged());
        const auto served = [&] {
            return window.pane().files()->pagedRows().source()->rowsServed();
        };
        const auto countSelected = [&](std::int64_t count) {
            return browser.waitFor(
                [&] {
                    return !window.commands().selection().selectionQuery().running() &&
                           std::int64_t(window.pane().selection().size()) == count;
                },
                300);
        };

        // Whether the listing holds empty files and links at all is asked of the page source
        // (the menus ask again at each validation, for the source on show).
        QVERIFY(browser.waitFor(
            [&] {
                window.validate(Action::selectSymbolicLinks);
                return window.commands().selection().queryAvailability().availability().has_value();
            },
            300));
        QCOMPARE(*window.commands().selection().queryAvailability().availability(),
                 (ListingSelectionAvailability{true, true}));
        QVERIFY(window.validate(Action::selectEmptyFiles));
        QVERIFY(window.validate(Action::selectSymbolicLinks));

        window.perform(Action::selectFiles);
        QVERIFY(countSelected(largeFileCount));
        window.perform(Action::selectFolders);
        QVERIFY(countSelected(8));
        window.perform(Action::selectEmptyFiles);
        QVERIFY(countSelected(largeFileCount / 5000 + 1));
        window.perform(Action::selectSymbolicLinks);
        QVERIFY(countSelected(2));
        window.perform(Action::invertSelection);
        QVERIFY(countSelected(200'000 - 2));
        window.perform(Action::selectMatching);
        browser.answerNameSheet("F00012?.TXT");
        QVERIFY(countSelected(10));
        // One row selected by the user: Same Extension prepares it on the page source first.
        window.pane().files()->selection().selectPaths({});
        live.pump();
        window.pane().setView(ViewMode::list);
        auto& table = window.pane().files()->widgets().table();
        // Past the folders (and a link to one): a file.
        table.selectRow(20);
        QVERIFY(browser.waitFor([&] { return window.pane().selection().size() == 1; }));
        QVERIFY(browser.waitFor([&] { return window.validate(Action::selectSameExtension); }));
        window.perform(Action::selectSameExtension);
        // Every thousandth file, 200 of them, is a .md file.
        QVERIFY(countSelected(largeFileCount - 200));
        QVERIFY(window.commands().selection().pagedActionCount() == 0);

        // 5,000 selected one-byte files are sized by the page source.
        window.pane().files()->selection().selectPaths({});
        live.pump();
        table.clearSelection();
        const int first = 10'000;
        QItemSelection rows(table.model()->index(first, 0), table.model()->index(first + 4999, 0));
        table.selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
        // One of them may be empty: 4,999 bytes read the same.
        const std::string expected = L(" · Files: %@", fileByteCount(5000));
        QVERIFY(browser.waitFor([&] {
            return window.pane().statusLine().label()->text().toStdString().ends_with(expected);
        }));
        QVERIFY(!window.pane().statusLine().label()->text().contains(
            QString::fromStdString(L("At least "))));

        // Copy Relative Paths of the paged selection, in the listing's order.
        window.perform(Action::copyRelativePaths);
        QVERIFY(browser.waitFor([&] { return clipboardText().starts_with("f0"); }));
        const auto copied = clipboardText();
        QCOMPARE(std::count(copied.begin(), copied.end(), '\n'), 4999L);
        // Copy Filenames of it: every name, although few of its rows are resident.
        QGuiApplication::clipboard()->setText("");
        window.perform(Action::copyFilenames);
        QVERIFY(browser.waitFor([&] { return clipboardText() == copied; }));

        // Nothing above held every row: a few windows of pages only.
        QVERIFY2(served() < 50'000, std::to_string(served()).c_str());
    }
};

constexpr int loadingFileCount = 60'000;

// A small folder at the root and, beside it, "big" of 60,000 files "b00000.txt" onwards.
void fillLoading(TemporaryFolder& folder) {
    folder.write("a.txt", "1");
    fs::create_directories(folder.path() / "big");
    const platform::UniqueFd dir(
        ::open((folder.path() / "big").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QVERIFY(dir.get() >= 0);
    for (int n = 0; n < loadingFileCount; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "b%05d.txt", n);
        ::close(::openat(dir.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    }
}

class LargeLoadTest : public QObject {
    Q_OBJECT
private slots:
    // While a large folder still loads, a select-all is counted in the status line and a new
    // sort order is shown; once complete, that select-all and a new one count every row, the order
    // holds for every row, and the rows came with their details, so that no details pass follows.
    void selectionCountAndSortAnswerWhileALargeFolderLoads() {
        LiveBrowser live(fillLoading, true, false, 120);
        CommandWindow browser{live};
        auto& window = browser.window();
        window.pane().setView(ViewMode::list);
        window.pane().navigate(Location::folder(live.path("big")));
        QVERIFY(browser.waitFor([&] { return window.pane().files()->rowCount() > 0; }));
        // The folder takes seconds to list in this build: its first rows are shown long before.
        QVERIFY(window.pane().isLoading());
        window.perform(Action::selectAll);
        const std::string selected = L(" · Selected: %@", "");
        QVERIFY2(browser.waitFor([&] {
            return window.pane().statusLine().label()->text().toStdString().find(selected) !=
                   std::string::npos;
        }),
                 window.pane().statusLine().label()->text().toStdString().c_str());
        window.pane().sortChanged("name", false);
        QVERIFY(browser.waitFor([&] {
            const auto first = window.pane().files()->item(0);
            return first && (*first)->name > "b00000.txt";
        }));

        QVERIFY(browser.waitFor(
            [&] {
                return !window.pane().isLoading() &&
                       window.pane().files()->rowCount() == loadingFileCount;
            },
            300));
        const std::string all =
            L(" · Selected: %@", QLocale().toString(qlonglong(loadingFileCount)).toStdString());
        const auto countsAll = [&] {
            return browser.waitFor([&] {
                return window.pane().statusLine().label()->text().toStdString().find(all) !=
                       std::string::npos;
            });
        };
        // The select-all made while the first rows were on show covers the whole folder.
        QVERIFY2(countsAll(), window.pane().statusLine().label()->text().toStdString().c_str());
        window.perform(Action::selectAll);
        QVERIFY2(countsAll(), window.pane().statusLine().label()->text().toStdString().c_str());
        const auto first = window.pane().files()->item(0);
        QVERIFY(first);
        QCOMPARE(QString::fromStdString((*first)->name), QString("b59999.txt"));
        QVERIFY((*first)->metadataComplete.value_or(false));
    }
};

void runSelectionCommandSuites(SuiteRunner& suites) {
    suites.run(SelectCommandsTest(), "SelectCommands");
    suites.run(PagedSelectionTest(), "PagedSelection");
    suites.run(LargeLoadTest(), "LargeLoad");
}

} // namespace ferrowin::testing

#include "SelectionCommandTests.moc"
