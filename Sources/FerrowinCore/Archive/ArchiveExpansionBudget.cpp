/*
 * Meters one extraction against its grant: amounts of data, metadata, logical size and entries are
 * charged to running totals before the caller may write them. An entry runs from beginEntry
 * through its authorizeBlock calls to finishEntry, with reserveMetadata and reconcileMetadata
 * paired inside it, and finishArchive closes the whole. A call out of this order is refused just
 * like an overrun.
 */
#include "Archive/ArchiveExpansionBudget.hpp"

#include "Model/ServiceError.hpp"

#include <algorithm>

namespace ferrowin {
namespace {

constexpr const char* streamMessage =
    "The archive expansion stream is invalid or incomplete. Items have been kept.";
constexpr const char* entryMessage =
    "The archive exceeds its entry expansion budget. Nothing has been extracted.";
constexpr const char* logicalMessage =
    "The archive exceeds its logical output expansion budget. Nothing has been extracted.";
constexpr const char* dataMessage =
    "The archive exceeds its data and metadata expansion budget. Nothing has been extracted. "
    "Extraction stops while 5 % of the output volume, or 2 GiB where that is less, is still "
    "free.";

} // namespace

ArchiveExpansionBudget::ArchiveExpansionBudget(const ArchiveExpansionLimits& limits)
    : limits_(limits) {
    limits_.validate();
}

void ArchiveExpansionBudget::refuse(const char* message) {
    // Set before the throw, so that a caller that catches the error still finds gate refusing
    // every later step.
    failed_ = true;
    throw ServiceError(message);
}

void ArchiveExpansionBudget::gate() {
    if (failed_ || complete_)
        refuse(streamMessage);
}

void ArchiveExpansionBudget::beginEntry(std::optional<std::int64_t> logicalSize,
                                        std::uint64_t metadataBytes) {
    gate();
    if (entryOpen_ || (logicalSize && *logicalSize < 0))
        refuse(streamMessage);
    if (entries_ >= limits_.maximumEntries)
        refuse(entryMessage);
    // An entry without a declared size is charged nothing here; authorizeBlock charges its logical
    // size as blocks extend it.
    const std::uint64_t declared = logicalSize ? std::uint64_t(*logicalSize) : 0;
    // The total never passes its limit, so this difference cannot wrap, while a sum of total and
    // request could. With a limit of 100 and 90 used, 10 more pass and 11 are refused.
    if (limits_.maximumLogicalBytes - logicalBytes_ < declared)
        refuse(logicalMessage);
    if (limits_.maximumBytes - bytes_ < metadataBytes)
        refuse(dataMessage);
    // Nothing is charged until every check has passed, so a refused entry leaves the totals as
    // they were.
    bytes_ += metadataBytes;
    logicalBytes_ += declared;
    ++entries_;
    entryOpen_ = true;
    declaredSize_ = logicalSize;
    nextOffset_ = 0;
    entryLogicalSize_ = declared;
}

void ArchiveExpansionBudget::authorizeBlock(std::int64_t offset, std::int64_t count) {
    gate();
    std::int64_t end = 0;
    // The overflow test also sets `end`, so it must stand before the comparison with the declared
    // size. Blocks may leave gaps but must ascend without overlap.
    if (!entryOpen_ || offset < 0 || count < 1 || __builtin_add_overflow(offset, count, &end) ||
        offset < nextOffset_ || (declaredSize_ && end > *declaredSize_))
        refuse(streamMessage);
    // Only what lies beyond the size already charged counts. If an undeclared entry has reached
    // 20, a block of 50 at offset 100 adds 130 logical bytes but 50 data bytes.
    const std::uint64_t growth =
        std::uint64_t(end) > entryLogicalSize_ ? std::uint64_t(end) - entryLogicalSize_ : 0;
    if (limits_.maximumLogicalBytes - logicalBytes_ < growth)
        refuse(logicalMessage);
    if (limits_.maximumBytes - bytes_ < std::uint64_t(count))
        refuse(dataMessage);
    bytes_ += std::uint64_t(count);
    logicalBytes_ += growth;
    nextOffset_ = end;
    entryLogicalSize_ = std::max(entryLogicalSize_, std::uint64_t(end));
}

void ArchiveExpansionBudget::reserveMetadata(std::uint64_t maximumBytes) {
    gate();
    if (!entryOpen_ || metadataReservation_)
        refuse(streamMessage);
    if (limits_.maximumBytes - bytes_ < maximumBytes)
        refuse(dataMessage);
    // The worst case is charged first; reconcileMetadata gives back the rest.
    bytes_ += maximumBytes;
    metadataReservation_ = maximumBytes;
}

void ArchiveExpansionBudget::reconcileMetadata(std::uint64_t actualBytes) {
    gate();
    if (!entryOpen_ || !metadataReservation_ || actualBytes > *metadataReservation_)
        refuse(streamMessage);
    // With 1000 reserved and 300 used, 700 return to the budget.
    bytes_ -= *metadataReservation_ - actualBytes;
    metadataReservation_.reset();
}

void ArchiveExpansionBudget::finishEntry() {
    gate();
    // A reservation left open would keep its unused bytes charged.
    if (!entryOpen_ || metadataReservation_)
        refuse(streamMessage);
    entryOpen_ = false;
    declaredSize_.reset();
    nextOffset_ = 0;
    entryLogicalSize_ = 0;
}

void ArchiveExpansionBudget::finishArchive() {
    gate();
    if (entryOpen_)
        refuse(streamMessage);
    complete_ = true;
}

} // namespace ferrowin
