/*
 * Keeps permission decisions as small JSON records in one folder and computes the digests that tie
 * them to paths, witnesses and jobs. Records pass through writeText() and readText(), which share
 * one size limit; a missing record is an empty result, while other failures throw. Receipts and
 * origins are found by the digest of a path, so a lookup needs the same path text as the save.
 * origin() accepts a stored record only when it agrees with the reference that led to it.
 */
#include "Transfer/PermissionMappingJournal.hpp"

#include "Model/OperationKind.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/FileSystem/RecordFile.hpp"
#include "Protocol/Wire.hpp"
#include "Publication/Checkpoint.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ferrowin {
namespace {

// The parts of a job that enter its digest. Adding, removing or reordering fields changes the
// encoded text, and digests saved earlier would no longer match.
struct Intent {
    OperationKind kind = OperationKind::copy;
    std::vector<std::string> sources;
    std::string destination;
    std::optional<std::string> name;
    std::optional<std::vector<std::string>> restoreTargets;

    static constexpr auto jsonFields() {
        using I = Intent;
        using json::field;
        return std::tuple{field("kind", &I::kind), field("sources", &I::sources),
                          field("destination", &I::destination), field("name", &I::name),
                          field("restoreTargets", &I::restoreTargets)};
    }
};

std::string readWhole(const std::string& path, std::int64_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    // A file that could not be opened leaves the stream failed without reaching its end, which is
    // told apart here from an empty file.
    if (!in.eof() && in.fail())
        throw ServiceError("Cannot read permission recovery: " + path);
    // Callers check the size before opening; this second check catches a file that grew in
    // between.
    if (std::int64_t(text.size()) > limit)
        throw ServiceError("The permission recovery record is invalid: " + path);
    return text;
}

constexpr const char* historyUnavailable = "The original move's permission history is unavailable";

} // namespace

std::string PermissionMappingJournal::key(std::string_view text) {
    return Checkpoint::recordKey(text);
}

std::uint16_t PermissionMappingJournal::mode(const std::string& version) {
    // Length and digits are checked before std::stoul, which therefore neither throws nor
    // overflows. Five digits can still exceed 16 bits: "33188" passes as octal 100644, "70000" is
    // refused.
    const auto parts = platform::signatureFields(version);
    if (parts.size() != 8 || parts[2].empty() || parts[2].size() > 5 ||
        parts[2].find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(parts[2]) > 0xFFFF)
        throw ServiceError("The saved permission version is invalid");
    return std::uint16_t(std::stoul(parts[2]));
}

// Our encoder writes fields in their declared order and maps in key order, so the text hashed is
// the same in every release that keeps the records' fields.
std::string PermissionMappingJournal::proof(const CopiedDataWitness& witness) {
    return key(json::encode(witness));
}

std::string PermissionMappingJournal::intent(const Job& job) {
    Intent intent{job.kind, job.sources, job.destination, job.name, std::nullopt};
    if (job.kind == OperationKind::restore) {
        // Only a restore carries targets, taken from its results in their order; for other kinds
        // the field stays unset.
        intent.restoreTargets.emplace();
        for (const auto& pair : job.results)
            intent.restoreTargets->push_back(pair.source);
    }
    return key(json::encode(intent));
}

std::map<std::string, CopiedDataWitness>
PermissionMappingJournal::witnesses(const std::string& folder) {
    const std::string path = folder + "/copied-data.jsonl";
    struct stat status {};
    // lstat does not follow a symbolic link, so a link in the journal's place is refused like any
    // other item that is not a regular file.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > 134217728)
        throw ServiceError(historyUnavailable);
    const std::string data = readWhole(path, 134217728);
    // A last line without its newline was cut short, and the whole history is refused rather than
    // used in part. The loop below relies on this: find() meets a newline for each line, so `end`
    // is never npos.
    if (!data.empty() && data.back() != '\n')
        throw ServiceError("The original move's permission history is incomplete");
    std::map<std::string, CopiedDataWitness> result;
    std::size_t start = 0;
    while (start < data.size()) {
        const auto end = data.find('\n', start);
        const std::string_view line(data.data() + start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        auto witness = Wire::decode<CopiedDataWitness>(line, Wire::maxFrame);
        // A later line for the same source replaces the earlier one. The key is looked up before
        // the assignment empties the witness.
        result[witness.source] = std::move(witness);
    }
    return result;
}

std::optional<std::string> PermissionMappingJournal::readText(const std::string& name) const {
    const std::string path = root_ + "/" + name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        // Only a missing item counts as "no record". Any other error throws, so an unreadable
        // decision is not mistaken for one never made.
        if (errno == ENOENT)
            return std::nullopt;
        throw ServiceError("Cannot read permission recovery: " + path);
    }
    if (!S_ISREG(status.st_mode) || status.st_size > recordLimit)
        throw ServiceError("The permission recovery record is invalid: " + path);
    return readWhole(path, recordLimit);
}

void PermissionMappingJournal::writeText(const std::string& text, const std::string& name) const {
    // The limit is the one readText() applies, so a record that is written can also be read back.
    if (std::int64_t(text.size()) > recordLimit)
        throw ServiceError("The permission recovery record is too large");
    const std::string path = root_ + "/" + name;
    if (const int error = platform::writeRecordFile(path, text))
        throw ServiceError("Cannot write permission recovery: " +
                           std::string(std::strerror(error)) + "\nItem: " + path);
    // The file goes before the folder that names it. The callback is called without a test, so the
    // journal must be built with a non-empty one.
    synchronize_(path);
    synchronize_(root_);
}

std::optional<PermissionMappingJournal::Receipt>
PermissionMappingJournal::receipt(const std::string& path) const {
    return read<Receipt>(key(path) + ".permission.json");
}

void PermissionMappingJournal::saveOrigin(const Uuid& jobID, const std::string& source,
                                          const std::string& destination) const {
    // The key serves both as file name and inside the stored reference, which lets origin()
    // compare the two.
    const std::string record = key(source);
    write(Origin{{jobID, record}, source, destination}, record + ".permission-origin.json");
}

PermissionMappingJournal::Origin
PermissionMappingJournal::origin(const PermissionMappingOrigin& reference) const {
    const auto& record = reference.record;
    // The record becomes part of a file name, so it must be exactly 64 lowercase hex digits before
    // it is used. The folder must also bear the job's ID, so a reference from another job finds
    // nothing here.
    if (record.size() != 64 || record.find_first_not_of("0123456789abcdef") != std::string::npos ||
        Checkpoint::lastComponent(root_) != reference.jobID.text())
        throw ServiceError(historyUnavailable);
    const auto stored = read<Origin>(record + ".permission-origin.json");
    // The source is hashed again, so a record stored under another path's key is refused.
    if (!stored || !(stored->reference == reference) || key(stored->source) != record)
        throw ServiceError(historyUnavailable);
    return *stored;
}

} // namespace ferrowin
