#pragma once
// The durable records of permission decisions inside a job's checkpoint folder: a receipt per
// approved copy, an origin record per moved root item and the job-wide policy written when the
// user answers for the rest of the operation; with the digests that bind them to what they
// describe and the reader of a move's copied-data journal.

#include "Codec/JsonCodec.hpp"
#include "Model/FilePair.hpp"
#include "Model/Job.hpp"
#include "Transfer/CopiedDataWitness.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace ferrowin {

class PermissionMappingJournal {
public:
    struct Receipt {
        std::string source;
        std::string destination;
        std::string original; // the original's version before the move
        std::string copied;   // the copy's version with the approved bits in place
        std::string proof;    // proof() of the copy's witness
        std::uint16_t permissions = 0;

        static constexpr auto jsonFields() {
            using R = Receipt;
            using json::field;
            return std::tuple{
                field("source", &R::source),     field("destination", &R::destination),
                field("original", &R::original), field("copied", &R::copied),
                field("proof", &R::proof),       field("permissions", &R::permissions)};
        }
        bool operator==(const Receipt&) const = default;
    };

    struct Origin {
        PermissionMappingOrigin reference;
        std::string source;
        std::string destination;

        static constexpr auto jsonFields() {
            return std::tuple{json::field("reference", &Origin::reference),
                              json::field("source", &Origin::source),
                              json::field("destination", &Origin::destination)};
        }
        bool operator==(const Origin&) const = default;
    };

    static constexpr std::int64_t recordLimit = 131072;
    static constexpr const char* policyName = "permission-policy.json";

    PermissionMappingJournal(std::string root, std::function<void(const std::string&)> synchronize)
        : root_(std::move(root)), synchronize_(std::move(synchronize)) {}

    static std::string key(std::string_view text);
    // The whole st_mode of an eight-field version; throws "The saved permission version is
    // invalid".
    static std::uint16_t mode(const std::string& version);
    static std::string proof(const CopiedDataWitness& witness);
    // The digest of what the job is asked to do: kind, sources, destination, name and restore
    // targets; progress and state never enter it.
    static std::string intent(const Job& job);
    // The witnesses of a move's checkpoint folder by original path.
    static std::map<std::string, CopiedDataWitness> witnesses(const std::string& folder);

    std::optional<std::string> readText(const std::string& name) const;
    template <typename T>
    std::optional<T> read(const std::string& name) const {
        const auto text = readText(name);
        if (!text)
            return std::nullopt;
        return json::decode<T>(*text);
    }
    template <typename T>
    void write(const T& value, const std::string& name) const {
        writeText(json::encode(value), name);
    }
    std::optional<Receipt> receipt(const std::string& path) const;
    void saveOrigin(const Uuid& jobID, const std::string& source,
                    const std::string& destination) const;
    Origin origin(const PermissionMappingOrigin& reference) const;

private:
    void writeText(const std::string& text, const std::string& name) const;

    std::string root_;
    std::function<void(const std::string&)> synchronize_;
};

} // namespace ferrowin
