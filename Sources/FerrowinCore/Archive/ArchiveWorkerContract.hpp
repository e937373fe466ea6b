/*
 * Defines the archive messages as plain values that carry both their JSON form and their own
 * rules. jsonFields and jsonNames give the codec the names of members and enumerators, while
 * validate decides which optional parts belong to which kind. The write functions validate before
 * encoding and the read functions after decoding, so both ends hold a message to the same rules.
 * The constants bound whole frames as well as single parts of them.
 */
#pragma once
// What the general worker, the archive supervisor and the archive runner say to each other over
// their pipes: commands, replies, the task header, their frame limits and the readers that turn
// one frame into a checked value.

#include "Archive/ArchiveExpansionLimits.hpp"
#include "Codec/Data.hpp"
#include "Codec/JsonCodec.hpp"
#include "Model/OperationKind.hpp"
#include "Protocol/ArchiveCapability.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

class WorkerFrameReader;
struct ArchiveRunnerPlan;

// Describes one job. ArchiveToolPlan::make combines it with the separately supplied inputs to
// build the runner's plan.
struct ArchiveTaskHeader {
    enum class Kind { compress, extract };

    Kind kind = Kind::compress;
    ArchiveFormat format = ArchiveFormat::zip;
    // From 1 to maximumSources, and exactly 1 for an extraction. It must equal the number of
    // inputs when the plan is made.
    std::int64_t sourceCount = 0;
    // An absolute path; when compressing, every input must lie directly in this folder.
    std::string parent;
    ArchiveCapability output;
    // Fixed by the kind: "contents" for an extraction, otherwise "archive" with the extension of
    // the format.
    std::string outputName;
    std::optional<std::vector<Data>> runnerHashes;
    // At least 2 when present.
    std::optional<std::int32_t> processGroup;
    // Allowed for an extraction only. When present, the plan also gets a bounded extraction; when
    // absent, it holds just the tool's arguments.
    std::optional<ArchiveExpansionLimits> expansionLimits;

    void validate() const;

    static constexpr auto jsonFields() {
        using H = ArchiveTaskHeader;
        using json::field;
        return std::tuple{field("kind", &H::kind),
                          field("format", &H::format),
                          field("sourceCount", &H::sourceCount),
                          field("parent", &H::parent),
                          field("output", &H::output),
                          field("outputName", &H::outputName),
                          field("runnerHashes", &H::runnerHashes),
                          field("processGroup", &H::processGroup),
                          field("expansionLimits", &H::expansionLimits)};
    }
    bool operator==(const ArchiveTaskHeader&) const = default;
};

constexpr auto jsonNames(ArchiveTaskHeader::Kind) {
    using K = ArchiveTaskHeader::Kind;
    // These texts go over the pipe, so both ends must agree on them when an enumerator is added or
    // renamed.
    return std::array{std::pair{K::compress, std::string_view("compress")},
                      std::pair{K::extract, std::string_view("extract")}};
}

struct ArchiveWorkerCommand {
    enum class Kind { start, input, run, authorize };

    std::int64_t version = 1;
    // run needs neither header nor input, so a default-made command is valid.
    Kind kind = Kind::run;
    std::optional<ArchiveTaskHeader> header;
    std::optional<ArchiveCapability> input;

    void validate() const;

    static constexpr auto jsonFields() {
        using C = ArchiveWorkerCommand;
        using json::field;
        return std::tuple{field("version", &C::version), field("kind", &C::kind),
                          field("header", &C::header), field("input", &C::input)};
    }
    bool operator==(const ArchiveWorkerCommand&) const = default;
};

constexpr auto jsonNames(ArchiveWorkerCommand::Kind) {
    using K = ArchiveWorkerCommand::Kind;
    return std::array{std::pair{K::start, std::string_view("start")},
                      std::pair{K::input, std::string_view("input")},
                      std::pair{K::run, std::string_view("run")},
                      std::pair{K::authorize, std::string_view("authorize")}};
}

// A reply whose optional parts depend on its kind. The factories below fill the matching part and
// leave the others empty.
struct ArchiveWorkerReply {
    enum class Kind { accepted, ready, progress, complete, error };

    std::int64_t version = 1;
    Kind kind = Kind::complete;
    std::optional<std::int64_t> acceptedInputs;
    std::optional<std::int32_t> processIdentifier;
    std::optional<std::string> message;

    static ArchiveWorkerReply accepted(std::int64_t count) {
        // The values are matched to members by position, so reordering the fields means changing
        // all three factories.
        return {1, Kind::accepted, count, std::nullopt, std::nullopt};
    }
    // Passes validate only for ready and progress, and only with a pid of 2 or more.
    static ArchiveWorkerReply withProcess(Kind kind, std::int32_t pid) {
        return {1, kind, std::nullopt, pid, std::nullopt};
    }
    // The text is not shortened here: one longer than maximumMessageBytes makes validate, and with
    // it write, fail.
    static ArchiveWorkerReply error(std::string text) {
        return {1, Kind::error, std::nullopt, std::nullopt, std::move(text)};
    }

    // Every failure: "The archive helper sent an invalid reply.".
    void validate() const;

    static constexpr auto jsonFields() {
        using R = ArchiveWorkerReply;
        using json::field;
        return std::tuple{field("version", &R::version), field("kind", &R::kind),
                          field("acceptedInputs", &R::acceptedInputs),
                          field("processIdentifier", &R::processIdentifier),
                          field("message", &R::message)};
    }
    bool operator==(const ArchiveWorkerReply&) const = default;
};

constexpr auto jsonNames(ArchiveWorkerReply::Kind) {
    using K = ArchiveWorkerReply::Kind;
    return std::array{std::pair{K::accepted, std::string_view("accepted")},
                      std::pair{K::ready, std::string_view("ready")},
                      std::pair{K::progress, std::string_view("progress")},
                      std::pair{K::complete, std::string_view("complete")},
                      std::pair{K::error, std::string_view("error")}};
}

namespace ArchiveWorkerContract {

inline constexpr std::int64_t maximumCommandBytes = 0x40000;
inline constexpr std::int64_t maximumReplyBytes = 0x80000;
inline constexpr std::int64_t maximumRunnerBytes = 0x800000;
inline constexpr std::int64_t maximumBookmarkBytes = 0x8000;
// Counts the text before encoding. With every byte doubled by an escape it takes 0x60000 bytes,
// still below the 0x80000 of a reply frame.
inline constexpr std::int64_t maximumMessageBytes = 0x30000;
inline constexpr std::int64_t maximumSources = 0x800000;

// Absolute, at most 4096 UTF-8 bytes, no NUL; nothing is resolved.
bool validPath(std::string_view path);

// Each blocks for one whole frame, decodes and validates it; the end of input before a frame
// fails with "The archive helper disconnected.".
ArchiveWorkerCommand readCommand(WorkerFrameReader& reader);
ArchiveWorkerReply readReply(WorkerFrameReader& reader);
ArchiveRunnerPlan readRunnerPlan(WorkerFrameReader& reader);

// Validates and writes one frame whole to the descriptor.
void write(int fd, const ArchiveWorkerCommand& command, std::int64_t maximumBytes);
void write(int fd, const ArchiveWorkerReply& reply);
void write(int fd, const ArchiveRunnerPlan& plan);

} // namespace ArchiveWorkerContract

} // namespace ferrowin
