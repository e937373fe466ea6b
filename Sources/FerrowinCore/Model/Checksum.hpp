#pragma once
// The records the Properties window, the worker client and the worker share for the SHA-256 of
// one ordinary file: which file version is meant, what the worker streams back, and the closed
// list of failures.

#include "Codec/JsonCodec.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace ferrowin {

enum class ChecksumFailure { invalidInput, unavailable, changed, readFailed, cancelled };

constexpr auto jsonNames(ChecksumFailure) {
    using F = ChecksumFailure;
    using P = std::pair<F, std::string_view>;
    return std::array{P{F::invalidInput, "invalidInput"}, P{F::unavailable, "unavailable"},
                      P{F::changed, "changed"}, P{F::readFailed, "readFailed"},
                      P{F::cancelled, "cancelled"}};
}

// The fixed English sentence the user sees for a failure.
const char* checksumFailureMessage(ChecksumFailure failure) noexcept;

// A checksum failure thrown as an error; its description is the failure's message. It is not a
// ServiceError: callers tell the two apart.
class ChecksumError : public std::exception {
public:
    explicit ChecksumError(ChecksumFailure failure) : failure_(failure) {}
    ChecksumFailure failure() const noexcept { return failure_; }
    std::string errorDescription() const { return checksumFailureMessage(failure_); }
    const char* what() const noexcept override { return checksumFailureMessage(failure_); }

private:
    ChecksumFailure failure_;
};

// The file version the user saw when Properties opened.
struct ChecksumVersion {
    std::int64_t size = 0; // also the number of bytes the worker must read
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    std::uint32_t mode = 0;
    std::uint32_t flags = 0;

    static constexpr auto jsonFields() {
        using V = ChecksumVersion;
        using json::field;
        return std::tuple{field("size", &V::size),
                          field("modifiedSeconds", &V::modifiedSeconds),
                          field("modifiedNanoseconds", &V::modifiedNanoseconds),
                          field("changedSeconds", &V::changedSeconds),
                          field("changedNanoseconds", &V::changedNanoseconds),
                          field("mode", &V::mode),
                          field("flags", &V::flags)};
    }
    bool operator==(const ChecksumVersion&) const = default;
};

struct ChecksumInput {
    std::string entryIdentity;  // typed identity of the file (type 32768)
    std::string parentIdentity; // typed identity of its folder, links followed (type 16384)
    std::optional<std::string> parentEntryIdentity; // the parent path's own entry (16384 or 40960)
    ChecksumVersion version;

    static constexpr auto jsonFields() {
        using I = ChecksumInput;
        using json::field;
        return std::tuple{
            field("entryIdentity", &I::entryIdentity), field("parentIdentity", &I::parentIdentity),
            field("parentEntryIdentity", &I::parentEntryIdentity), field("version", &I::version)};
    }
    bool operator==(const ChecksumInput&) const = default;

    // Throws ChecksumError(invalidInput) unless the input is well formed; touches no file.
    void validate() const;
};

struct ChecksumReply {
    std::int64_t bytesRead = 0;
    std::int64_t totalBytes = 0;
    std::optional<std::string> digest; // 64 lower-case hexadecimal characters, in a result
    std::optional<ChecksumFailure> failure;

    static constexpr auto jsonFields() {
        using R = ChecksumReply;
        using json::field;
        return std::tuple{field("bytesRead", &R::bytesRead), field("totalBytes", &R::totalBytes),
                          field("digest", &R::digest), field("failure", &R::failure)};
    }
    bool operator==(const ChecksumReply&) const = default;
};

} // namespace ferrowin
