/*
 * Lets one process hold the instance lock and makes it reachable over D-Bus. InstanceLock::acquire
 * decides who is first through a file in the state folder; a launch that finds it held can pass
 * its URLs on with forward, and publish registers the services that receive them. The adaptors
 * turn bus calls into calls on the application delegate or on a browser window's commands.
 */
#include "App/SessionBus.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "Model/ApplicationIdentifier.hpp"
#include "Platform/Log/SystemLog.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace ferrowin {
namespace {

const platform::Logger instanceLogger(applicationIdentifier, "instance");

std::vector<std::string> toStrings(const QStringList& list) {
    std::vector<std::string> result;
    for (const auto& each : list)
        result.push_back(each.toStdString());
    return result;
}

} // namespace

std::optional<InstanceLock> InstanceLock::acquire(const std::string& statePath,
                                                  bool& heldElsewhere) {
    // Reset first, so that after an empty result the flag alone tells a lock held elsewhere from a
    // file that could not be opened.
    heldElsewhere = false;
    const auto folder = std::filesystem::path(statePath).parent_path();
    // Missing folders are made 0700, as the state store makes them.
    std::vector<std::filesystem::path> missing;
    // Climbs to the nearest existing ancestor, collecting the deepest folder first: with only /a
    // present, /a/b/c gives /a/b/c, then /a/b.
    for (auto each = folder;
         !each.empty() && each != each.root_path() && !std::filesystem::exists(each);
         each = each.parent_path())
        missing.push_back(each);
    // Made in reverse, parents first, because mkdir creates a single level. Its result is not
    // checked: a folder that is still missing makes the open below fail.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        ::mkdir(it->c_str(), 0700);
    const auto file = (folder / "Ferrowin.lock").string();
    // O_CLOEXEC keeps programs started from here from inheriting the descriptor, which would hold
    // the lock after this process ends. O_NOFOLLOW refuses a symbolic link in place of the lock
    // file.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::nullopt;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is read before close, which may overwrite it.
        heldElsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return std::nullopt;
    }
    return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
    // A moved-from lock holds -1 and closes nothing; closing the real descriptor releases the
    // lock.
    if (fd_ >= 0)
        ::close(fd_);
}

bool SessionBus::forward(const std::vector<std::string>& urls) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QStringList list;
    for (const auto& url : urls)
        list << QString::fromStdString(url);
    // The service name doubles as the interface name and has to match the one InstanceAdaptor
    // declares.
    auto call = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName, "Open");
    call << list;
    // Blocks for at most ten seconds; a timeout comes back as an error message, so it yields false
    // like a refused call.
    const auto reply = bus.call(call, QDBus::Block, 10'000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void SessionBus::publish(AppDelegate& app, QObject* owner) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        instanceLogger.info("No session bus: other applications cannot reach Ferrowin.");
        return;
    }
    auto* instance = new QObject(owner);
    // The adaptor is made before registerObject, which exports the adaptors found on the object.
    // The object is registered before the name, so a caller who finds the name also finds the
    // object.
    new InstanceAdaptor(instance, app);
    if (!bus.registerObject(objectPath, instance) || !bus.registerService(serviceName))
        instanceLogger.error("The instance service could not be registered.");
    auto* manager = new QObject(owner);
    new FileManagerAdaptor(manager, app);
    if (!bus.registerObject("/org/freedesktop/FileManager1", manager) ||
        !bus.registerService("org.freedesktop.FileManager1"))
        instanceLogger.info("Another file manager serves org.freedesktop.FileManager1.");
}

void FileManagerAdaptor::ShowFolders(const QStringList& uris, const QString&) {
    if (!app_.terminating() && !app_.launchFailure())
        app_.externalFileNavigation().enqueue(toStrings(uris));
}

void FileManagerAdaptor::ShowItems(const QStringList& uris, const QString&) {
    // The extra argument sets items to be revealed in their folder apart from folders to be shown.
    if (!app_.terminating() && !app_.launchFailure())
        app_.externalFileNavigation().enqueue(toStrings(uris), true);
}

void FileManagerAdaptor::ShowItemProperties(const QStringList& uris, const QString&) {
    if (app_.terminating() || app_.launchFailure())
        return;
    std::vector<std::string> paths;
    for (const auto& uri : uris)
        if (const QUrl url(uri); url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    if (paths.empty())
        return;
    BrowserWindow* window = app_.activeBrowser();
    if (!window && app_.windows().empty())
        app_.newWindowCommand();
    // Falls back to the first window when none is active, which also picks up one opened just
    // above.
    if (!window && !app_.windows().empty())
        window = app_.windows().front();
    if (window)
        window->commands().properties().showItemProperties(std::move(paths));
}

void InstanceAdaptor::Open(const QStringList& urls) {
    app_.openURLs(toStrings(urls));
}

} // namespace ferrowin
