/*
 * Checks that a checksum request is well formed before it is used, and holds the sentence for each
 * checksum failure. ChecksumInput::validate passes every condition through require, so the first
 * one that fails throws ChecksumError(invalidInput) and the rest are not evaluated. The identity
 * texts go through typedIdentity, which splits them at colons and hands the two numbers to
 * unsignedDecimal. Nothing here opens or examines a file; a well-formed input may still name one
 * that is gone.
 */
#include "Model/Checksum.hpp"

#include <sys/stat.h>

#include <charconv>
#include <vector>

namespace ferrowin {
namespace {

[[noreturn]] void invalidInput() {
    throw ChecksumError(ChecksumFailure::invalidInput);
}

void require(bool condition) {
    if (!condition)
        invalidInput();
}

// Keeps empty pieces, so the result has one piece more than there are separators: "1:2:" gives
// "1", "2" and "". The pieces point into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return pieces;
        start = end + 1;
    }
}

// Decimal digits, optionally signed, whose value fits an unsigned 64-bit number.
bool unsignedDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    // Left unset because from_chars writes it on success alone; the return line tests the error
    // before reading it. "+7" and "-0" pass, while "-7", "7x" and a number above 64 bits fail.
    std::uint64_t value;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && (!negative || value == 0);
}

// "<device>:<inode>:<type>" with one of the given type texts. The device is the full 64-bit
// dev_t here, so it takes the inode's rule.
bool typedIdentity(std::string_view identity, std::initializer_list<std::string_view> types) {
    if (identity.size() > 128)
        return false;
    const auto fields = split(identity, ':');
    if (fields.size() != 3 || !unsignedDecimal(fields[0]) || !unsignedDecimal(fields[1]))
        return false;
    for (const auto type : types)
        if (fields[2] == type)
            return true;
    return false;
}

bool withinNanoseconds(std::int64_t value) {
    return value >= 0 && value <= 999'999'999;
}

} // namespace

const char* checksumFailureMessage(ChecksumFailure failure) noexcept {
    switch (failure) {
    case ChecksumFailure::invalidInput:
        return "Reopen Properties for one ordinary file before calculating SHA-256.";
    case ChecksumFailure::unavailable:
        return "The file or its containing folder could not be opened for SHA-256.";
    case ChecksumFailure::changed:
        return "The file or its containing folder changed. Reopen Properties to calculate SHA-256.";
    case ChecksumFailure::readFailed:
        return "The file could not be read completely. No checksum was accepted.";
    case ChecksumFailure::cancelled:
        return "Checksum calculation cancelled.";
    }
    return "";
}

void ChecksumInput::validate() const {
    require(typedIdentity(entryIdentity, {"32768"}));
    require(typedIdentity(parentIdentity, {"16384"}));
    require(version.size >= 0);
    // Compares the file type bits and ignores the permissions: octal 100644 passes, a folder's
    // 040755 does not.
    require((version.mode & 0xFFFF & S_IFMT) == S_IFREG);
    require(withinNanoseconds(version.modifiedNanoseconds) &&
            withinNanoseconds(version.changedNanoseconds));
    // 40960 is the type of a symbolic link: the parent path may itself be a link, whereas
    // parentIdentity describes the folder it leads to.
    require(!parentEntryIdentity || typedIdentity(*parentEntryIdentity, {"16384", "40960"}));
}

} // namespace ferrowin
