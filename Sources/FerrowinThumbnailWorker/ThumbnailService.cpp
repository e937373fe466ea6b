/*
 * Answers one request per run: the request is read, checked and then served with a single event
 * frame on standard output. A text request either succeeds or throws, while a thumbnail request
 * falls back to the file's icon when no image could be made. User files are reached through a
 * ThumbnailAccess built from the request's capability, and its validity is asked again after the
 * content has been read, so nothing is sent from a grant that lapsed meanwhile. Replies pass the
 * contract's check before they are written.
 */
#include "FerrowinThumbnailWorker/ThumbnailService.hpp"

#include "FerrowinThumbnailWorker/Decoding.hpp"
#include "FerrowinThumbnailWorker/FileIcon.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/Descriptors/WriteAll.hpp"
#include "Platform/Sandbox/Sandbox.hpp"
#include "Protocol/ThumbnailPixels.hpp"
#include "Protocol/ThumbnailWorkerContract.hpp"
#include "Protocol/Wire.hpp"
#include "Protocol/WorkerEvent.hpp"
#include "ThumbnailSources/PreviewText.hpp"
#include "ThumbnailSources/ThumbnailAccess.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace ferrowin::thumbnails {
namespace {

// Empty when the image is null, is not premultiplied RGBA8888, or is refused by the encoder. No
// stride is passed on: a QImage that allocates its own 4-byte pixels has no padding between rows.
std::optional<WorkerEvent> thumbnailEvent(const QImage& image) {
    if (image.isNull() || image.format() != QImage::Format_RGBA8888_Premultiplied)
        return std::nullopt;
    auto frame = ThumbnailPixels::encode(image.width(), image.height(), image.constBits());
    if (!frame)
        return std::nullopt;
    WorkerEvent event(EventKind::thumbnail);
    event.data = std::move(*frame);
    return event;
}

// Validation precedes the write, so a reply that breaks the contract puts no byte on standard
// output. writeEvent only returns false on a failed write; here that becomes an exception.
void sendChecked(const WorkerEvent& event) {
    ThumbnailWorkerContract::validateReply(event);
    if (!writeEvent(event))
        throw ServiceError("Receiver disconnected");
}

// The rendered thumbnail, when the capability still holds before and after decoding.
bool renderThumbnail(const WorkerRequest& request) {
    // The expected version is optional: without it the capability alone is enough, with it the two
    // must be equal.
    if (!request.thumbnailInput ||
        (request.expectedThumbnailVersion &&
         *request.expectedThumbnailVersion != request.thumbnailInput->version))
        return false;
    const std::string logical(PathText::withoutTrailingSlashes(request.path));
    std::optional<ThumbnailAccess> access;
    try {
        access.emplace(*request.thumbnailInput, logical);
    } catch (const std::exception&) {
        // False is not an error here; it sends runWorker on to the icon.
        return false;
    }
    const int fd = ::open(access->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Twice the requested size, held between 1 and 2048: 128 gives 256, 0.2 gives 1, and 1500
    // gives 2048. Clamping before the cast keeps a huge size from overflowing int.
    const int side = int(std::clamp(request.size * 2.0, 1.0, 2048.0));
    const QImage image = decodeThumbnail({fd, access->path(), side});
    ::close(fd);
    if (!access->valid())
        return false;
    const auto event = thumbnailEvent(image);
    if (!event)
        return false;
    try {
        // A failed send still counts as handled: part of the frame may already be out, and
        // returning false would make runWorker write an icon frame after it.
        sendChecked(*event);
    } catch (const std::exception&) {
    }
    return true;
}

// The beginning of the file the capability names, read once reading is narrowed to that file;
// never opened in a way that waits, and answered only while the capability still holds.
void serveText(const WorkerRequest& request) {
    if (!request.thumbnailInput ||
        (request.expectedThumbnailVersion &&
         *request.expectedThumbnailVersion != request.thumbnailInput->version))
        throw ServiceError(ThumbnailWorkerContract::textUnavailable);
    const std::string logical(PathText::withoutTrailingSlashes(request.path));
    std::optional<ThumbnailAccess> access;
    try {
        access.emplace(*request.thumbnailInput, logical, previewSource);
    } catch (const std::exception&) {
        throw ServiceError(ThumbnailWorkerContract::textUnavailable);
    }
    // O_NONBLOCK matters for a FIFO, whose open for reading would otherwise wait for a writer.
    const platform::UniqueFd fd(
        ::open(access->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        throw ServiceError(ThumbnailWorkerContract::textUnavailable);
    WorkerEvent event(EventKind::previewText);
    event.message = previewText(fd.get(), ThumbnailWorkerContract::maximumTextBytes);
    if (!access->valid())
        throw ServiceError(ThumbnailWorkerContract::textUnavailable);
    sendChecked(event);
}

} // namespace

bool writeEvent(const WorkerEvent& event) {
    const std::string bytes = Wire::encode(event, ThumbnailWorkerContract::maximumReplyFrameBytes);
    return platform::writeAll(STDOUT_FILENO, bytes) == 0;
}

void writeIcon(const std::string& path) {
    const auto event = thumbnailEvent(fileIcon(path));
    if (!event)
        throw ServiceError("The file icon is unavailable");
    sendChecked(*event);
}

void runWorker(int inputFd) {
    const WorkerRequest request = ThumbnailWorkerContract::readRequest(inputFd);
    ThumbnailWorkerContract::validateRequest(request);
    if (request.service == Service::previewText)
        return serveText(request);
    const std::string path(PathText::withoutTrailingSlashes(request.path));
    // Only a thumbnail request tries to render; an icon request goes straight to the code below,
    // which is also the fallback.
    if (request.service == Service::thumbnail && renderThumbnail(request))
        return;
    // An icon needs nothing of the user's files.
    platform::restrictReading(ThumbnailIsolation::systemFolders());
    writeIcon(path);
}

} // namespace ferrowin::thumbnails
