#pragma once
// The proofs that a staged item is a duplicate of an original that still exists: only then may
// a staging tree be removed, otherwise it is kept for review. The proofs are one-sided: the
// original may hold more (a longer file where a prefix is allowed, more extended attributes).
// Also the per-item check that a recorded entry is still the recorded item, which the witness,
// permission and removal steps share.

#include "Codec/JsonCodec.hpp"
#include "Model/ServiceError.hpp"
#include "Publication/TransferSourceRemoval.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace ferrowin::CancelledStaging {

// A staged item that cannot be proved removable; its message is the user-facing description.
class Refusal : public ServiceError {
public:
    Refusal(std::string path, std::string reason)
        : ServiceError("Cancelled staging has been kept for review: " + path + "\n" + reason),
          path_(std::move(path)), reason_(std::move(reason)) {}
    const std::string& path() const noexcept { return path_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string path_;
    std::string reason_;
};

struct Plan {
    TransferSourceRemoval staging;
    std::string original;
    std::map<std::string, TransferSourceRemoval::Entry> originals; // by staging path

    static constexpr auto jsonFields() {
        return std::tuple{json::field("staging", &Plan::staging),
                          json::field("original", &Plan::original),
                          json::field("originals", &Plan::originals)};
    }
    bool operator==(const Plan&) const = default;
};

using Progress = std::function<void()>;
using Synchronize = std::function<void(const std::string&)>;
// Given, in order, each piece of the counterpart's bytes that was compared.
using Bytes = std::function<void(std::span<const std::uint8_t>)>;
// Compares the first `bytes` bytes of the staged item's open descriptor with its counterpart's
// in place of the plain comparison, for a caller that reads them to prove more in the same pass.
enum class Comparison { equal, different, unreadable };
using CompareBytes = std::function<Comparison(int staged, int counterpart, std::int64_t bytes)>;

// The item is still the recorded one: identity, parent, type, mode and (not for a folder) the
// whole version; a regular file is re-proved through a descriptor.
void validate(const TransferSourceRemoval::Entry& entry);
// Every extended attribute of the item can be read.
void observeAttributes(const std::string& path);
// The recorded entries still present, each validated; refuses an unrecorded item in the tree.
std::vector<TransferSourceRemoval::Entry> remaining(const TransferSourceRemoval& staging);
// Proves the staged item a duplicate of the item at `counterpart`; returns the original's entry,
// whose version the counterpart kept while its bytes were compared (and handed to `compared`,
// or compared by `compare`; both files are proved at their versions before and after).
TransferSourceRemoval::Entry verifyDuplicate(const TransferSourceRemoval::Entry& staged,
                                             const std::string& counterpart,
                                             bool allowOriginalPrefix,
                                             const TransferSourceRemoval::VolumeIsLocal& volumes,
                                             const Progress& progress, const Bytes& compared = {},
                                             const CompareBytes& compare = {});
Plan prepare(const TransferSourceRemoval& staging, const std::string& original,
             bool allowOriginalPrefix, const TransferSourceRemoval::VolumeIsLocal& volumes,
             const Progress& progress);
void remove(const Plan& plan, const Synchronize& synchronize, const Progress& progress,
            const Progress& afterRemoval);

} // namespace ferrowin::CancelledStaging
