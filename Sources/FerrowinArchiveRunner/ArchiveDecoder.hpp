#pragma once
// The decompression of a compressed archive on a thread of its own, a little ahead of the
// extraction that parses and writes its entries on the runner's main thread: the two halves of
// the work then share the processors instead of taking turns. The thread is started before the
// runner lowers its process limit, which counts threads too, and waits for an archive. Only the
// outer filters are undone there; the extraction reads the decompressed stream as it would have
// read it inside its own reader, with the same formats, checks and messages, and an archive
// without a filter (a zip or a 7z, which are read by seeking) is read by the extraction itself.
// Memory stays bounded: the thread waits while a few pieces wait for the extraction.

#include <archive.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ferrowin {

class ArchiveDecoder {
public:
    // Starts the idle thread; without one (none could be started) every archive is read by the
    // extraction itself.
    ArchiveDecoder();
    // Stops the decompression wherever it is, and the thread.
    ~ArchiveDecoder();
    ArchiveDecoder(const ArchiveDecoder&) = delete;
    ArchiveDecoder& operator=(const ArchiveDecoder&) = delete;

    // Opens the archive at `fd` for decompression on the thread, reading it from its start
    // without moving the descriptor's offset. False when the archive has no filter to undo or
    // no thread waits: the caller reads `fd` itself. Once.
    bool start(int fd);
    // Opens `reader` on the decompressed stream; a decompression failure reaches it as the
    // failure of a read, with the library's own text.
    int open(archive* reader);

private:
    struct Piece {
        std::vector<std::uint8_t> bytes;
        std::size_t size = 0;
    };

    // The archive as the decoder reads it, by offset.
    struct Source {
        int fd = -1;
        off_t offset = 0;
        std::vector<std::uint8_t> buffer;
    };

    static la_ssize_t readSource(archive* decoder, void* source, const void** buffer);
    void serve();
    void decode(archive* decoder);
    bool hand(Piece& piece);
    Piece sparePiece();
    static la_ssize_t read(archive* reader, void* self, const void** buffer);
    la_ssize_t next(archive* reader, const void** buffer);

    std::mutex mutex_;
    std::condition_variable changed_;
    Source source_;
    archive* decoder_ = nullptr;
    bool stopping_ = false;
    bool ended_ = false;
    std::optional<std::string> failure_;
    int failureNumber_ = 0;
    std::deque<Piece> ready_;
    std::vector<Piece> spare_;
    Piece reading_;
    std::thread thread_;
};

} // namespace ferrowin
