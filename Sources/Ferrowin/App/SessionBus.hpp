#pragma once
// One running Ferrowin per user and its names on the session bus. The instance lock is a file
// beside the state database, held with flock for the life of the process. The running instance
// owns "nl.pmorvik.tarnquill.Ferrowin", where a second launch hands over its paths, and, when
// no other file manager holds it, "org.freedesktop.FileManager1", where other applications ask
// to show folders and items.

#include <QDBusAbstractAdaptor>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

class AppDelegate;

class InstanceLock {
public:
    // Takes the lock file in the state database's folder (created 0700 when missing). Nothing
    // when another process holds it (`heldElsewhere`) or the file cannot be made, in which case
    // start-up reports the folder's error when it opens the state database.
    static std::optional<InstanceLock> acquire(const std::string& statePath, bool& heldElsewhere);
    InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

namespace SessionBus {

inline constexpr const char* serviceName = "nl.pmorvik.tarnquill.Ferrowin";
inline constexpr const char* objectPath = "/nl/pmorvik/tarnquill/Ferrowin";

// Hands the file URLs (none: open a window) to the running instance; false when it cannot be
// reached.
bool forward(const std::vector<std::string>& urls);

// Registers both services for the delegate; their objects live as children of `owner`.
void publish(AppDelegate& app, QObject* owner);

} // namespace SessionBus

// org.freedesktop.FileManager1: folders shown, items revealed in their folders, the Properties
// window of items.
class FileManagerAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    FileManagerAdaptor(QObject* parent, AppDelegate& app)
        : QDBusAbstractAdaptor(parent), app_(app) {}

public slots:
    void ShowFolders(const QStringList& uris, const QString& startupId);
    void ShowItems(const QStringList& uris, const QString& startupId);
    void ShowItemProperties(const QStringList& uris, const QString& startupId);

private:
    AppDelegate& app_;
};

// The running instance's own interface for a second launch.
class InstanceAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "nl.pmorvik.tarnquill.Ferrowin")
public:
    InstanceAdaptor(QObject* parent, AppDelegate& app) : QDBusAbstractAdaptor(parent), app_(app) {}

public slots:
    void Open(const QStringList& urls);

private:
    AppDelegate& app_;
};

} // namespace ferrowin
