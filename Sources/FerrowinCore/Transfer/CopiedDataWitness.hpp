#pragma once
// The copy-time proof of one item: its version, the digest of its bytes, a link's target and
// the digests of its extended attributes and preserved metadata, journaled in the job's
// "copied-data.jsonl" before the originals of a move may be removed.

#include "Codec/JsonCodec.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ferrowin {

struct CopiedDataWitness {
    struct Digest {
        std::int64_t bytes = 0;
        std::string sha256; // 64 lower-case hexadecimal digits

        static constexpr auto jsonFields() {
            return std::tuple{json::field("bytes", &Digest::bytes),
                              json::field("sha256", &Digest::sha256)};
        }
        bool operator==(const Digest&) const = default;
    };

    struct Metadata {
        std::uint32_t owner = 0;
        std::uint32_t group = 0;
        std::uint32_t flags = 0;
        Digest acl;

        static constexpr auto jsonFields() {
            return std::tuple{json::field("owner", &Metadata::owner),
                              json::field("group", &Metadata::group),
                              json::field("flags", &Metadata::flags),
                              json::field("acl", &Metadata::acl)};
        }
        bool operator==(const Metadata&) const = default;
    };

    std::string source;
    std::string signature; // the eight-field version of the original at copy time
    std::optional<Digest> data;
    std::optional<std::string> link;
    std::map<std::string, Digest> attributes;
    std::optional<Metadata> metadata;

    static constexpr auto jsonFields() {
        using W = CopiedDataWitness;
        using json::field;
        return std::tuple{field("source", &W::source),         field("signature", &W::signature),
                          field("data", &W::data),             field("link", &W::link),
                          field("attributes", &W::attributes), field("metadata", &W::metadata)};
    }
    bool operator==(const CopiedDataWitness&) const = default;
};

} // namespace ferrowin
