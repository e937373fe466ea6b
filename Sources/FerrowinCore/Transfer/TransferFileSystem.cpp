/*
 * Passes a transfer's file-system calls on to the platform layer, and can wrap such an object so
 * that renames are announced before they run. The wrapper shares ownership of the object it wraps
 * and hands on each call with its arguments and result unchanged, so a substitute's own answers
 * still come through it. Transfers without a substitute share one object, which has no fields and
 * so no state to guard.
 */
#include "Transfer/TransferFileSystem.hpp"

#include "Platform/FileSystem/Flush.hpp"
#include "Platform/FileSystem/VolumeKind.hpp"

#include <fcntl.h>

namespace ferrowin {
namespace {

class ReportedRenames final : public TransferFileSystem {
public:
    ReportedRenames(std::shared_ptr<TransferFileSystem> inner,
                    std::function<void(std::string_view)> observer)
        : inner_(std::move(inner)), observer_(std::move(observer)) {}

    int rename(int fromFolder, const char* fromName, int toFolder, const char* toName,
               platform::RenameMode mode) override {
        // Told before the call: an observer that throws or ends the process here leaves both names
        // as they were.
        observer_("rename");
        return inner_->rename(fromFolder, fromName, toFolder, toName, mode);
    }
    int link(int fromFolder, const char* fromName, int toFolder, const char* toName) override {
        return inner_->link(fromFolder, fromName, toFolder, toName);
    }
    int synchronize(const std::string& path, int fd) override {
        return inner_->synchronize(path, fd);
    }
    int openCopySource(int folder, const char* name) override {
        return inner_->openCopySource(folder, name);
    }
    int volumeIsLocal(const std::string& path, bool& local) override {
        return inner_->volumeIsLocal(path, local);
    }
    int volumeIsLocalAt(int fd, bool& local) override { return inner_->volumeIsLocalAt(fd, local); }

private:
    std::shared_ptr<TransferFileSystem> inner_;
    std::function<void(std::string_view)> observer_;
};

} // namespace

int TransferFileSystem::rename(int fromFolder, const char* fromName, int toFolder,
                               const char* toName, platform::RenameMode mode) {
    return platform::renameExclusive(fromFolder, fromName, toFolder, toName, mode);
}

int TransferFileSystem::link(int fromFolder, const char* fromName, int toFolder,
                             const char* toName) {
    return platform::linkExclusive(fromFolder, fromName, toFolder, toName);
}

int TransferFileSystem::synchronize(const std::string&, int fd) {
    return platform::flushDescriptor(fd);
}

int TransferFileSystem::openCopySource(int folder, const char* name) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOFOLLOW makes a
    // final symbolic link fail with ELOOP.
    return ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

int TransferFileSystem::volumeIsLocal(const std::string& path, bool& local) {
    return platform::volumeIsLocal(path, local);
}

int TransferFileSystem::volumeIsLocalAt(int fd, bool& local) {
    return platform::volumeIsLocal(fd, local);
}

const std::shared_ptr<TransferFileSystem>& TransferFileSystem::real() {
    static const auto calls = std::make_shared<TransferFileSystem>();
    return calls;
}

std::shared_ptr<TransferFileSystem>
TransferFileSystem::reportingRenames(std::shared_ptr<TransferFileSystem> inner,
                                     std::function<void(std::string_view step)> observer) {
    // Replaced before the observer is looked at, so neither return below hands out a null pointer.
    if (!inner)
        inner = real();
    // Wrapping without an observer would make the first rename throw, since calling an empty
    // std::function does.
    if (!observer)
        return inner;
    return std::make_shared<ReportedRenames>(std::move(inner), std::move(observer));
}

} // namespace ferrowin
