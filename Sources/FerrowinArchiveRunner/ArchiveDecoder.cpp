#include "FerrowinArchiveRunner/ArchiveDecoder.hpp"

#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace ferrowin {
namespace {

constexpr int decoderBlockSize = 65536;
// The blocks the extraction is given are as large as those its own reader's filters gave.
constexpr std::size_t pieceBytes = 65536;
// Pieces decompressed ahead of the extraction at most.
constexpr std::size_t piecesAhead = 16;

std::string decoderError(archive* handle) {
    const char* text = archive_error_string(handle);
    if (!text || !*text)
        return "Archive library failure";
    return std::string(text, strnlen(text, 65536));
}

} // namespace

ArchiveDecoder::ArchiveDecoder() {
    try {
        thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
        // Every archive is then read by the extraction itself.
    }
}

ArchiveDecoder::~ArchiveDecoder() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    if (decoder_)
        archive_read_free(decoder_);
}

bool ArchiveDecoder::start(int fd) {
    if (!thread_.joinable() || decoder_)
        return false;
    source_ = {fd, 0, std::vector<std::uint8_t>(decoderBlockSize)};
    archive* decoder = archive_read_new();
    archive_entry* entry = nullptr;
    // The raw format takes any stream as one entry: its data is the archive with every filter
    // undone. One filter means none was found. The archive is read at offsets of its own, so
    // that `fd` stays at its start for the caller.
    const bool filtered = decoder && archive_read_support_filter_all(decoder) == ARCHIVE_OK &&
                          archive_read_support_format_raw(decoder) == ARCHIVE_OK &&
                          archive_read_open(decoder, &source_, nullptr, &ArchiveDecoder::readSource,
                                            nullptr) == ARCHIVE_OK &&
                          archive_read_next_header(decoder, &entry) == ARCHIVE_OK &&
                          archive_filter_count(decoder) > 1;
    if (!filtered) {
        if (decoder)
            archive_read_free(decoder);
        return false;
    }
    {
        const std::lock_guard lock(mutex_);
        decoder_ = decoder;
    }
    changed_.notify_all();
    return true;
}

la_ssize_t ArchiveDecoder::readSource(archive* decoder, void* source, const void** buffer) {
    auto& from = *static_cast<Source*>(source);
    for (;;) {
        const ssize_t got = ::pread(from.fd, from.buffer.data(), from.buffer.size(), from.offset);
        if (got < 0 && errno == EINTR)
            continue;
        // The text libarchive gives for a failed read of a descriptor it reads itself.
        if (got < 0) {
            archive_set_error(decoder, errno, "Error reading fd %d", from.fd);
            return ARCHIVE_FATAL;
        }
        from.offset += got;
        *buffer = from.buffer.data();
        return got;
    }
}

int ArchiveDecoder::open(archive* reader) {
    return archive_read_open(reader, this, nullptr, &ArchiveDecoder::read, nullptr);
}

void ArchiveDecoder::serve() {
    archive* decoder = nullptr;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || decoder_; });
        if (stopping_)
            return;
        decoder = decoder_;
    }
    try {
        decode(decoder);
    } catch (const std::exception&) {
        const std::lock_guard lock(mutex_);
        failure_ = "Archive library failure";
        changed_.notify_all();
    }
}

// Copies the decompressed blocks into pieces in order; the end of the stream or its failure
// follows the last piece.
void ArchiveDecoder::decode(archive* decoder) {
    Piece piece = sparePiece();
    std::int64_t expected = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(decoder, &block, &size, &offset);
        if (result == ARCHIVE_EOF)
            break;
        if (result != ARCHIVE_OK || offset != expected) {
            const std::string text = decoderError(decoder);
            const int number = archive_errno(decoder);
            if (!hand(piece))
                return;
            const std::lock_guard lock(mutex_);
            failure_ = text;
            failureNumber_ = number;
            changed_.notify_all();
            return;
        }
        expected += std::int64_t(size);
        const auto* bytes = static_cast<const std::uint8_t*>(block);
        while (size > 0) {
            const std::size_t step = std::min(size, piece.bytes.size() - piece.size);
            std::memcpy(piece.bytes.data() + piece.size, bytes, step);
            piece.size += step;
            bytes += step;
            size -= step;
            if (piece.size == piece.bytes.size()) {
                if (!hand(piece))
                    return;
                piece = sparePiece();
            }
        }
    }
    if (!hand(piece))
        return;
    const std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

// Queues a piece that holds bytes, waiting while enough wait already; false once stopped.
bool ArchiveDecoder::hand(Piece& piece) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || ready_.size() < piecesAhead; });
    if (stopping_)
        return false;
    if (piece.size > 0) {
        ready_.push_back(std::move(piece));
        changed_.notify_all();
    }
    return true;
}

ArchiveDecoder::Piece ArchiveDecoder::sparePiece() {
    std::unique_lock lock(mutex_);
    if (spare_.empty())
        return Piece{std::vector<std::uint8_t>(pieceBytes), 0};
    Piece piece = std::move(spare_.back());
    spare_.pop_back();
    piece.size = 0;
    return piece;
}

la_ssize_t ArchiveDecoder::read(archive* reader, void* self, const void** buffer) {
    return static_cast<ArchiveDecoder*>(self)->next(reader, buffer);
}

// The next piece for the extraction's reader; the one before it, which the reader is done with
// now, goes back to the thread.
la_ssize_t ArchiveDecoder::next(archive* reader, const void** buffer) {
    std::unique_lock lock(mutex_);
    if (!reading_.bytes.empty())
        spare_.push_back(std::move(reading_));
    reading_ = {};
    changed_.notify_all();
    changed_.wait(lock, [&] { return !ready_.empty() || ended_ || failure_ || stopping_; });
    if (!ready_.empty()) {
        reading_ = std::move(ready_.front());
        ready_.pop_front();
        changed_.notify_all();
        *buffer = reading_.bytes.data();
        return la_ssize_t(reading_.size);
    }
    if (failure_) {
        archive_set_error(reader, failureNumber_, "%s", failure_->c_str());
        return ARCHIVE_FATAL;
    }
    return 0;
}

} // namespace ferrowin
