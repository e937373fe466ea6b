#pragma once
// The running meter of one in-process extraction: every entry, metadata reservation and data
// block is admitted before it is written, and the first overrun ends the extraction for good.

#include "Archive/ArchiveExpansionLimits.hpp"

#include <cstdint>
#include <optional>

namespace ferrowin {

class ArchiveExpansionBudget {
public:
    // Fails with "The archive expansion grant is invalid.".
    explicit ArchiveExpansionBudget(const ArchiveExpansionLimits& limits);

    void beginEntry(std::optional<std::int64_t> logicalSize, std::uint64_t metadataBytes);
    void authorizeBlock(std::int64_t offset, std::int64_t count);
    void reserveMetadata(std::uint64_t maximumBytes);
    void reconcileMetadata(std::uint64_t actualBytes);
    void finishEntry();
    void finishArchive();
    void abort() noexcept { failed_ = true; }

    const ArchiveExpansionLimits& limits() const { return limits_; }
    std::uint64_t entries() const { return entries_; }
    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t logicalBytes() const { return logicalBytes_; }
    bool failed() const { return failed_; }
    bool isComplete() const { return complete_ && !failed_; }

private:
    [[noreturn]] void refuse(const char* message);
    void gate();

    ArchiveExpansionLimits limits_;
    std::uint64_t entries_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t logicalBytes_ = 0;
    bool failed_ = false;
    bool entryOpen_ = false;
    std::optional<std::int64_t> declaredSize_;
    std::int64_t nextOffset_ = 0;
    std::uint64_t entryLogicalSize_ = 0;
    bool complete_ = false;
    std::optional<std::uint64_t> metadataReservation_;
};

} // namespace ferrowin
