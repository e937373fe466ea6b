#include "FuzzTargets.hpp"

#include "Browser/FilePasteboardIntake.hpp"
#include "FerrowinArchiveRunner/ZipDirectory.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/Trash/Trash.hpp"
#include "Protocol/Conflict.hpp"
#include "Protocol/Wire.hpp"
#include "Protocol/WorkerEvent.hpp"
#include "Protocol/WorkerFrameReader.hpp"
#include "Protocol/WorkerRequest.hpp"

#include <QMimeData>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <string_view>

namespace ferrowin::fuzz {
namespace {

using platform::UniqueFd;

// The bytes as a file at offset 0, which a reader reads as it reads a pipe or an archive.
UniqueFd memoryFile(const std::uint8_t* data, std::size_t size) {
    UniqueFd fd(::memfd_create("fuzz-input", MFD_CLOEXEC));
    if (!fd || ::write(fd.get(), data, size) != ssize_t(size) || ::lseek(fd.get(), 0, SEEK_SET))
        std::abort();
    return fd;
}

// Every failure a reader reports is an exception; anything else (a crash, a sanitizer report,
// a hang) is a finding.
template <class F>
void refusedOrRead(F&& read) {
    try {
        read();
    } catch (const std::exception&) {
    }
}

void frames(const std::uint8_t* data, std::size_t size) {
    const UniqueFd input = memoryFile(data, size);
    WorkerFrameReader reader(input.get());
    // The first byte picks a small limit now and then, so that over-long frames are cut too.
    const std::int64_t limit = size > 0 && data[0] % 4 == 0 ? 1024 : 0x7fffff;
    refusedOrRead([&] {
        while (const auto frame = reader.readFrame(limit)) {
            refusedOrRead(
                [&] { Wire::decode<WorkerRequest>(*frame, Wire::maxFrame).validateLocations(); });
            refusedOrRead([&] { Wire::decode<WorkerEvent>(*frame, Wire::maxFrame); });
            refusedOrRead([&] { Wire::decode<ConflictReply>(*frame, Wire::maxFrame); });
        }
    });
}

void zipDirectory(const std::uint8_t* data, std::size_t size) {
    const UniqueFd archive = memoryFile(data, size);
    if (const auto members = ZipDirectory::read(archive.get()))
        (void)ZipDirectory::firstOverlapping(*members);
}

void trashInfo(const std::uint8_t* data, std::size_t size) {
    // One folder for the run, gone at its end.
    static const struct Folder {
        std::string path;
        Folder() {
            char name[] = "/tmp/ferrowin-fuzz-trashinfo-XXXXXX";
            if (!::mkdtemp(name))
                std::abort();
            path = name;
        }
        ~Folder() { std::filesystem::remove_all(path); }
    } scratch;
    const std::string& folder = scratch.path;
    {
        const UniqueFd record(::open((folder + "/item.trashinfo").c_str(),
                                     O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600));
        if (!record || ::write(record.get(), data, size) != ssize_t(size))
            std::abort();
    }
    const UniqueFd info(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const char* top : {"", "/media/volume"})
        refusedOrRead([&] { (void)platform::readTrashRecord(info.get(), "item", top); });
}

// The same bytes offered as GNOME's copied-files list and as a URI list.
void pasteboard(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const char* type : {"x-special/gnome-copied-files", "text/uri-list"}) {
        QMimeData offered;
        offered.setData(type, bytes);
        bool cut = false;
        (void)FilePasteboardIntake::offeredItems(offered, &cut);
        try {
            (void)FilePasteboardIntake::read(offered, FilePasteboardIntake::Limits::standard(), 1,
                                             [] { return std::int64_t(1); });
        } catch (const FilePasteboardIntake::Refused&) {
        }
    }
}

} // namespace

Target target(const std::string& name) {
    static const std::map<std::string, Target, std::less<>> targets{
        {"frames", &frames},
        {"zip-directory", &zipDirectory},
        {"trashinfo", &trashInfo},
        {"pasteboard", &pasteboard}};
    const auto found = targets.find(name);
    return found == targets.end() ? nullptr : found->second;
}

} // namespace ferrowin::fuzz
