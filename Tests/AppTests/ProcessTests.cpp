// The application bundle's executable as a process: the command line refused without a
// display, quitting on SIGTERM with the session saved, one instance per user with a second
// launch handing over its path, org.freedesktop.FileManager1 on a private session bus, and the
// bundle as its package installs it, started by that bus.
#include "SuiteRunner.hpp"
#include "TemporaryFolder.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTest>

#include <sqlite3.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

namespace ferrowin::testing {

// Runs the built executable as a child process and judges it from outside, by exit status, error
// output, the answers of a session bus and the records in its state database. Runs that should end
// by themselves go through one helper without a display. Longer runs get their own home, bus and
// database through environment variables, and the tests poll the database until the expected
// session appears in it. The bus has to come up before anything that talks to it, because its
// address is known only once it prints it. At the end the application is stopped before its bus,
// and the exit status of the whole program is what the suite runner reports as failed.
const QString application = FERROWIN_APPLICATION;

// Compared with the whole error output, so one extra line from Qt or a library fails the test as
// well.
const QByteArray refusal = "Ferrowin does not accept command-line arguments other than absolute "
                           "local paths or file URLs.\n";

// A record of a state database, as stored; empty when there is none yet.
std::string stored(const std::string& database, const char* key = "windows") {
    // Tests call this in a polling loop while the application may not have created its database
    // yet. A missing file, table or record, or a file that is no database, all give the empty
    // string, and the caller simply asks again.
    sqlite3* db = nullptr;
    std::string value;
    // Opened read-only so that a poll cannot create the file, which is for the application to do.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        // The conditions run in order and stop at the first failure, so the value is read only
        // when a row was found. The key is bound without a copy, which holds because it outlives
        // the statement.
        if (sqlite3_prepare_v2(db, "SELECT value FROM state WHERE key=?", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_bind_text(statement, 1, key, -1, SQLITE_STATIC) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value.assign(static_cast<const char*>(sqlite3_column_blob(statement, 0)),
                         std::size_t(sqlite3_column_bytes(statement, 0)));
        // When preparing failed the statement is still null, and finalizing null does nothing.
        sqlite3_finalize(statement);
    }
    // Closed after a failed open too, since SQLite usually hands out a handle even then.
    sqlite3_close(db);
    return value;
}

// A path as the store's JSON writes it: every "/" escaped.
std::string json(const std::string& path) {
    // The path "/tmp/a" becomes "\/tmp\/a" with its quotes. The closing quote matters to the
    // searches below: the text of a folder does not match a longer path that merely begins with
    // it.
    std::string text = "\"";
    for (char c : path) {
        // The slash alone is escaped; other characters pass through as they are.
        if (c == '/')
            text += '\\';
        text += c;
    }
    return text + "\"";
}

// How the application ended when run with `arguments` and no display but the variables given;
// nothing when it did not end by itself within 20 s.
struct Ended {
    // The exit code, meaningful because a run ended by a signal is not reported in this type at
    // all.
    int status = 0;
    QByteArray errors;
};
// The child inherits the test's environment, minus the variables that lead Qt to a display, plus
// those in `display`.
std::optional<Ended> runWithoutDisplay(const QStringList& arguments,
                                       const std::map<QString, QString>& display = {}) {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    // Removed first and the caller's values put in afterwards, so a variable the caller passes
    // wins and one it leaves out is truly unset, even when the test itself runs on a desktop.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    for (const auto& [name, value] : display)
        environment.insert(name, value);
    process.setProcessEnvironment(environment);
    process.start(application, arguments);
    // An abort counts as a crash and not as a normal exit, so it yields nothing here and the
    // caller's first check fails. The same goes for a program that could not be started.
    if (!process.waitForFinished(20'000) || process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return Ended{process.exitCode(), process.readAllStandardError()};
}

// Starts the application with bad arguments or without a usable display and expects it to end by
// itself, with a fixed status and exactly one known message.
class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void refusedCommandLinesEndWithStatus64AndTheMessageWithoutADisplay() {
        // With the slash this makes 4097 characters, and the argument below 8 + 16,400 = 16,408.
        const std::string longPath = "/" + std::string(4096, 'a');
        const std::string longArgument = "file:///" + std::string(16'400, 'a');
        QStringList many;
        for (int i = 0; i < 33; ++i)
            many << QString("/tmp/%1").arg(i);
        // The cases cover relative paths, an option, a path with "..", an overlong path, 33
        // arguments, an overlong argument, a good path followed by a bad one and a URL that is no
        // file. One bad argument is enough to refuse the whole command line.
        const std::vector<QStringList> cases{
            {"relative/path"},
            {"-v"},
            {"/tmp/../etc"},
            {QString::fromStdString(longPath)},
            many,
            {QString::fromStdString(longArgument)},
            {"/tmp", "relative"},
            {"http://example.com/"},
        };
        for (const auto& arguments : cases) {
            // With no display set, getting the refusal instead of the message about a missing
            // display shows that the arguments are checked first.
            const auto ended = runWithoutDisplay(arguments);
            QVERIFY(ended);
            QCOMPARE(ended->status, 64);
            QCOMPARE(ended->errors, refusal);
            // Checks the constant above and not the output: rewording the message to another
            // length fails here too.
            QCOMPARE(refusal.size(), 94);
        }
    }

    // Without a display Qt would abort; the application ends with one line and status 1.
    void withoutADisplayTheApplicationEndsWithOneLineAndStatus1() {
        for (const QString platform : {"", "xcb", "wayland"}) {
            std::map<QString, QString> display;
            // An empty name leaves the variable unset, which tests the platform Qt would choose by
            // itself; the other rounds name one explicitly.
            if (!platform.isEmpty())
                display.emplace("QT_QPA_PLATFORM", platform);
            const auto ended = runWithoutDisplay({}, display);
            QVERIFY(ended);
            QCOMPARE(ended->status, 1);
            QCOMPARE(ended->errors, QByteArray("Ferrowin needs a display, and none is set (DISPLAY "
                                               "or WAYLAND_DISPLAY).\n"));
        }
    }

    // A display no server answers on: one line naming it and status 1, not Qt's abort.
    void aDisplayThatDoesNotAnswerEndsWithOneLineAndStatus1() {
        for (const QString platform : {"", "xcb"}) {
            // Here a display is named, so the application gets past the check for a missing one
            // and fails at connecting.
            std::map<QString, QString> display{{"DISPLAY", ":97531"}};
            if (!platform.isEmpty())
                display.emplace("QT_QPA_PLATFORM", platform);
            const auto ended = runWithoutDisplay({}, display);
            QVERIFY(ended);
            QCOMPARE(ended->status, 1);
            QCOMPARE(ended->errors, QByteArray("Ferrowin cannot connect to the display :97531\n"));
        }
    }
};

// Covers a start that fails after the command line was accepted: the application stays up with its
// alert and must still end properly on SIGTERM.
class UnopenableStateTest : public QObject {
    Q_OBJECT
private slots:
    void aStateDatabaseThatCannotBeCreatedShowsTheStartupAlertAndOpensNoWindow() {
        TemporaryFolder folder;
        // A plain file stands where the database's folder should be, so neither that folder nor
        // the database can be made, whatever rights the test runs with.
        folder.write("file", "");
        QProcess app;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // An address nobody listens on keeps this run away from the session bus of whoever runs
        // the tests.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        environment.insert(
            "TARNQUILL_APP_STATE",
            QString::fromStdString((folder.path() / "file" / "state.sqlite").string()));
        app.setProcessEnvironment(environment);
        app.start(application, {});
        QByteArray errors;
        // Reading empties the process's buffer, so the pieces are collected across polls;
        // otherwise a message arriving in two parts would not be found.
        QTRY_VERIFY_WITH_TIMEOUT(
            (errors += app.readAllStandardError()).contains("Ferrowin could not start"), 20'000);
        ::kill(pid_t(app.processId()), SIGTERM);
        // The alert keeps the process running, so the signal is what ends it, and it has to end
        // with status 0.
        QVERIFY(app.waitForFinished(20'000));
        QCOMPARE(app.exitCode(), 0);
        QVERIFY(!std::filesystem::exists(folder.path() / "file" / "state.sqlite"));
    }
};

// A running application on a private session bus, with its own state, settings and home.
class RunningApplication : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function, so every test starts with a new bus and an
    // empty state. The folder of the database is not created here; the application makes it on its
    // first start.
    void init() {
        folder = std::make_unique<TemporaryFolder>();
        const auto root = folder->path();
        std::filesystem::create_directories(root / "home" / "shown");
        std::ofstream(root / "home" / "shown" / "item.txt") << "x";
        std::filesystem::create_directories(root / "home" / "forwarded");
        // The daemon stays in the foreground so that it remains this process's child and can be
        // killed in cleanup. It prints its address on standard output, and that line also tells
        // that it is listening.
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        QVERIFY(bus.waitForReadyRead(10'000));
        address = QString::fromUtf8(bus.readLine()).trimmed();
        QVERIFY(!address.isEmpty());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        // The offscreen platform, or a real X server's when the test runs under xvfb-run.
        environment.insert("QT_QPA_PLATFORM",
                           qEnvironmentVariable("FERROWIN_APP_PLATFORM", "offscreen"));
        environment.insert("HOME", QString::fromStdString((root / "home").string()));
        // The variable names serve as folder names too, which keeps the four locations apart and
        // inside the temporary folder.
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.insert(name, QString::fromStdString((root / name).string()));
        database = (root / "state" / "state.sqlite").string();
        environment.insert("TARNQUILL_APP_STATE", QString::fromStdString(database));
        environment.insert("TARNQUILL_INITIAL_PATH",
                           QString::fromStdString((root / "home").string()));
    }
    void cleanup() {
        // The application is still running only when a test stopped early, since quit() has
        // already ended it otherwise.
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
        // Waiting after the kill lets the same QProcess be started again for the next test. The
        // folder goes last, when neither process can still write into it.
        bus.kill();
        bus.waitForFinished();
        folder.reset();
    }

    // A garbage state database is kept aside whole under a dated name beside it, and the
    // application starts on a fresh one.
    void aDamagedStateDatabaseIsKeptAsideAndTheApplicationStarts() {
        const std::string garbage(8192, 'g');
        // The application has not run yet, so the test makes the database's folder itself.
        std::filesystem::create_directories(std::filesystem::path(database).parent_path());
        std::ofstream(database, std::ios::binary) << garbage;
        // Returns once a session can be read at the original path, which the garbage could not
        // give; by then a new database has taken its place.
        startApplication();
        std::vector<std::filesystem::path> aside;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(database).parent_path()))
            if (entry.path().filename().string().starts_with("state-damaged-"))
                aside.push_back(entry.path());
        // Exactly one copy is expected, and the comparison below covers its full content, so a
        // truncated copy fails.
        QCOMPARE(aside.size(), std::size_t(1));
        std::ifstream kept(aside.front(), std::ios::binary);
        QCOMPARE(std::string(std::istreambuf_iterator<char>(kept), {}), garbage);
        quit();
    }

    // Sends two requests to one running instance, a path through a second process and an item
    // through the bus, then waits for both in the saved session.
    void aSecondLaunchHandsOverItsPathAndFileManagerShowItemsSelectsTheItem() {
        const auto root = folder->path();
        startApplication();

        QProcess second;
        // The same environment carries the same bus address, which is how the second process finds
        // the first. It then ends by itself with status 0 instead of staying open.
        second.setProcessEnvironment(environment);
        second.start(application, {QString::fromStdString((root / "home" / "forwarded").string())});
        QVERIFY(second.waitForFinished(20'000));
        QCOMPARE(second.exitCode(), 0);

        const std::string item = (root / "home" / "shown" / "item.txt").string();
        QProcess call;
        call.setProcessEnvironment(environment);
        call.start("gdbus", {"call", "--session", "--dest", "org.freedesktop.FileManager1",
                             "--object-path", "/org/freedesktop/FileManager1", "--method",
                             "org.freedesktop.FileManager1.ShowItems",
                             QString("['file://%1']").arg(QString::fromStdString(item)), ""});
        QVERIFY(call.waitForFinished(20'000));
        QCOMPARE(call.exitCode(), 0);

        // Both requests are shown once a helper has read each path; the session says so.
        const std::string forwarded = json((root / "home" / "forwarded").string());
        // The brackets close right after the item, so it must be the sole entry of the selection.
        const std::string selected = "\"selection\":[" + json(item) + "]";
        // Both texts must be present in the same poll, so the second request may not have
        // displaced the first.
        QTRY_VERIFY_WITH_TIMEOUT(stored(database).find(forwarded) != std::string::npos &&
                                     stored(database).find(selected) != std::string::npos,
                                 20'000);
        quit();
    }

    // The jobs record is absent before the signal and "[]" after it, which shows that an empty
    // queue is written out too.
    void sigtermEndsTheApplicationWithTheSessionSavedAndTheQueueFlushed() {
        startApplication();
        QVERIFY(stored(database, "jobs").empty());
        quit();
        const std::string home = json((folder->path() / "home").string());
        QVERIFY(stored(database).find(home) != std::string::npos);
        QCOMPARE(stored(database, "jobs"), std::string("[]"));
    }

private:
    // Starts the application and returns when it can take requests, which needs two waits: first
    // for its name on the bus, then for its first saved session.
    void startApplication() {
        app.setProcessEnvironment(environment);
        // Its error output goes straight to the test's own, where it helps to explain a failed
        // start.
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(application, {});
        QVERIFY(app.waitForStarted());
        // A connection of the test's own, used just to ask whether the name is taken.
        auto connection = QDBusConnection::connectToBus(address, "test");
        QTRY_VERIFY_WITH_TIMEOUT(
            connection.interface()->isServiceRegistered("nl.pmorvik.tarnquill.Ferrowin").value(),
            20'000);
        // Qt keeps connections by name and would return this one again for "test", while the next
        // test has a bus at another address.
        QDBusConnection::disconnectFromBus("test");
        // Start-up is over once the first window's session is saved.
        QTRY_VERIFY_WITH_TIMEOUT(!stored(database).empty(), 20'000);
    }
    // Ends the application as a session manager would. A process that the signal itself killed
    // would count as crashed, so a normal exit shows that the application handled it.
    void quit() {
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(20'000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // Held by pointer so that init and cleanup can replace it for each test.
    std::unique_ptr<TemporaryFolder> folder;
    QProcess bus;
    QProcess app;
    QString address;
    // Shared by the application, the second launch and gdbus, which puts them on the same bus.
    QProcessEnvironment environment;
    // Path of the state database, passed to the application and polled through stored().
    std::string database;
};

// The bundle as dpkg unpacks it: files with their modes, links as links, and no extended
// attributes; the debug links into the build tree are not packaged.
void copyAsPackaged(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    fs::create_directories(to);
    // The iterator is kept explicit because skipping a folder's contents is a call on the
    // iterator, not on the entry.
    for (auto entry = fs::recursive_directory_iterator(from);
         entry != fs::recursive_directory_iterator(); ++entry) {
        const auto name = entry->path().filename().string();
        if (name == ".debug" || name.ends_with(".partial")) {
            // Without this the walk would go on into the skipped folder and copy its files to a
            // target folder that was not created.
            if (entry->is_directory())
                entry.disable_recursion_pending();
            continue;
        }
        const auto target = to / fs::relative(entry->path(), from);
        // Asked before the folder test, because that one follows links and would take a link to a
        // folder for the folder itself.
        if (entry->is_symlink()) {
            fs::copy_symlink(entry->path(), target);
        } else if (entry->is_directory()) {
            fs::create_directory(target);
        } else {
            fs::copy_file(entry->path(), target);
        }
        // Setting permissions follows links and would change the file a link points to, so links
        // are left out.
        if (!entry->is_symlink())
            fs::permissions(target, entry->status().permissions());
    }
}

// Lets a bus start a copy of the bundle through a service file, with nothing but the D-Bus call to
// trigger it.
class InstalledApplication : public QObject {
    Q_OBJECT
private slots:
    void showItemsStartsTheInstalledApplicationWithTheItemSelected() {
        namespace fs = std::filesystem;
        TemporaryFolder folder;
        const auto root = folder.path();
        const auto prefix = root / "prefix";
        // Three steps up from the executable: Ferrowin.app/Contents/MacOS/Ferrowin gives MacOS,
        // then Contents, then Ferrowin.app.
        const fs::path bundle =
            fs::path(application.toStdString()).parent_path().parent_path().parent_path();
        copyAsPackaged(bundle, prefix / "lib/ferrowin/Ferrowin.app");
        // The link is relative to the bin folder, so it holds wherever the prefix lies.
        fs::create_directories(prefix / "bin");
        fs::create_symlink("../lib/ferrowin/Ferrowin.app/Contents/MacOS/Ferrowin",
                           prefix / "bin/ferrowin");

        // The service file as installing writes it, the only one this bus knows.
        std::ifstream in(FERROWIN_SERVICE_TEMPLATE);
        std::string service((std::istreambuf_iterator<char>(in)), {});
        const std::string placeholder = "@FERROWIN_COMMAND@";
        // The template must contain the placeholder: without it find() gives npos and replace()
        // throws std::out_of_range.
        service.replace(service.find(placeholder), placeholder.size(),
                        (prefix / "bin/ferrowin").string());
        fs::create_directories(root / "services");
        std::ofstream(root / "services" / "nl.pmorvik.tarnquill.app.FileManager1.service")
            << service;
        // A configuration of its own replaces the standard session one, whose service folders
        // could offer another file manager for the same name.
        std::ofstream(root / "bus.conf")
            << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
               "<auth>EXTERNAL</auth><servicedir>"
            << (root / "services").string()
            << "</servicedir><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>";

        fs::create_directories(root / "home" / "shown");
        const std::string item = (root / "home" / "shown" / "item.txt").string();
        std::ofstream(item) << "x";
        const std::string database = (root / "state" / "state.sqlite").string();
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM",
                           qEnvironmentVariable("FERROWIN_APP_PLATFORM", "offscreen"));
        environment.insert("HOME", QString::fromStdString((root / "home").string()));
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.insert(name, QString::fromStdString((root / name).string()));
        environment.insert("TARNQUILL_APP_STATE", QString::fromStdString(database));
        // An inherited address would lead to a different bus. That of the new bus is put in below,
        // after the daemon has printed it, for the gdbus calls.
        environment.remove("DBUS_SESSION_BUS_ADDRESS");

        // The bus starts Ferrowin with its own environment, as a desktop session's bus does.
        bus.setProcessEnvironment(environment);
        bus.start("dbus-daemon",
                  {"--config-file=" + QString::fromStdString((root / "bus.conf").string()),
                   "--nofork", "--print-address=1"});
        QVERIFY(bus.waitForReadyRead(10'000));
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address);

        QProcess call;
        call.setProcessEnvironment(environment);
        call.setProcessChannelMode(QProcess::ForwardedChannels);
        // The call returns after the bus has started the application and got its answer. gdbus
        // gives up after 60 s and the wait below after 70 s, so a slow start shows as a failing
        // exit code rather than as a hanging call.
        call.start("gdbus", {"call", "--session", "--timeout", "60", "--dest",
                             "org.freedesktop.FileManager1", "--object-path",
                             "/org/freedesktop/FileManager1", "--method",
                             "org.freedesktop.FileManager1.ShowItems",
                             QString("['file://%1']").arg(QString::fromStdString(item)), ""});
        QVERIFY(call.waitForFinished(70'000));
        QCOMPARE(call.exitCode(), 0);

        // Shown once the installed worker, authenticated without its build tree or extended
        // attributes, has read the item's folder.
        const std::string selected = "\"selection\":[" + json(item) + "]";
        QTRY_VERIFY_WITH_TIMEOUT(stored(database).find(selected) != std::string::npos, 30'000);

        const pid_t pid = busPeer(environment, "org.freedesktop.FileManager1");
        // A failed lookup gives 0, and kill() with 0 would signal the test's own process group.
        QVERIFY(pid > 1);
        QCOMPARE(::kill(pid, SIGTERM), 0);
        // Signal 0 delivers nothing and just tells whether the process exists. Waiting on a
        // QProcess is not possible, as the bus started this one.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 20'000);
    }

    // The application the bus started is not this test's child: it is ended by its bus name.
    void cleanup() {
        // Asked while the bus still runs, since the bus is what knows the process. After a
        // successful test the name has no owner, the lookup gives 0 and nothing is killed.
        if (const pid_t pid = busPeer(environment, "org.freedesktop.FileManager1"); pid > 1)
            ::kill(pid, SIGKILL);
        bus.kill();
        bus.waitForFinished();
    }

private:
    // The process that owns `name` on the bus.
    static pid_t busPeer(const QProcessEnvironment& environment, const QString& name) {
        QProcess call;
        call.setProcessEnvironment(environment);
        call.start("gdbus", {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                             "/org/freedesktop/DBus", "--method",
                             "org.freedesktop.DBus.GetConnectionUnixProcessID", name});
        // A name without an owner makes gdbus fail, which is reported as 0.
        if (!call.waitForFinished(10'000) || call.exitCode() != 0)
            return 0;
        // "(uint32 1234,)"
        const QString out = QString::fromUtf8(call.readAllStandardOutput());
        // In the example the space is at 7, so the number starts at 8; the comma at 12 leaves 4
        // characters, "1234". Text that is no number becomes 0.
        const auto start = out.indexOf(' ') + 1;
        return pid_t(out.mid(start, out.indexOf(',') - start).toInt());
    }

    QProcess bus;
    // Filled by the test and used again in cleanup, where it leads gdbus to the same bus.
    QProcessEnvironment environment;
};

} // namespace ferrowin::testing

int main(int argc, char** argv) {
    // No GUI application is needed, as the windows belong to the child processes. It exists before
    // the suites run because Qt's D-Bus connections rely on it.
    QCoreApplication application(argc, argv);
    ferrowin::testing::SuiteRunner suites(argc, argv);
    // The suites run one after another, from runs that end at once to the full installation.
    suites.run(ferrowin::testing::CommandLineTest(), "CommandLine");
    suites.run(ferrowin::testing::UnopenableStateTest(), "UnopenableState");
    suites.run(ferrowin::testing::RunningApplication(), "Running");
    suites.run(ferrowin::testing::InstalledApplication(), "Installed");
    return suites.failed();
}

#include "ProcessTests.moc"
