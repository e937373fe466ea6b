#pragma once
// The file-system calls of a transfer that a test may answer in its own way (a volume without
// exclusive rename or hard links, a remote volume, a call that fails or stops the process). The
// base class makes the real calls; each answers as the call it stands for: 0 or a descriptor,
// else -1 with errno set.

#include "Platform/FileSystem/ExclusiveRename.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ferrowin {

class TransferFileSystem {
public:
    virtual ~TransferFileSystem() = default;

    // A rename between two open folders that swaps the items or never replaces one.
    virtual int rename(int fromFolder, const char* fromName, int toFolder, const char* toName,
                       platform::RenameMode mode);
    // A hard link of the item itself that never replaces a name.
    virtual int link(int fromFolder, const char* fromName, int toFolder, const char* toName);
    // Makes what was written through `fd` (opened at `path`) durable.
    virtual int synchronize(const std::string& path, int fd);
    // Opens an item to be copied: read-only, non-blocking, not following a final link.
    virtual int openCopySource(int folder, const char* name);
    // Whether the volume of a path (or of an open item) is local: 0 and `local` set, or an errno
    // value. It decides the form of a replacement's backup, which originals of a move are flushed
    // before their snapshot, and which are held open across their unlink.
    virtual int volumeIsLocal(const std::string& path, bool& local);
    virtual int volumeIsLocalAt(int fd, bool& local);

    // The real calls, shared by every transfer that is given no file system of its own.
    static const std::shared_ptr<TransferFileSystem>& real();
    // The calls of `inner` (the real ones when null), each rename told to `observer` first as
    // the step "rename": the crash point of a batch rename's and a grouping's nested jobs.
    static std::shared_ptr<TransferFileSystem>
    reportingRenames(std::shared_ptr<TransferFileSystem> inner,
                     std::function<void(std::string_view step)> observer);
};

} // namespace ferrowin
