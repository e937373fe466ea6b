/*
 * Checks the archive messages and moves them over descriptors as single frames. Reading goes
 * through readFrame, which takes a frame from the reader, decodes it and validates the value
 * before a caller sees it. Writing runs the other way: validate, encode within the frame limit,
 * then write the whole frame. Failures come out as exceptions, with a lost peer reported in the
 * same words on both paths.
 */
#include "Archive/ArchiveWorkerContract.hpp"

#include "Archive/ArchiveRunnerPlan.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/WriteAll.hpp"
#include "Protocol/CodeHashList.hpp"
#include "Protocol/Wire.hpp"
#include "Protocol/WorkerFrameReader.hpp"

namespace ferrowin {
namespace {

template <class T>
T readFrame(WorkerFrameReader& reader, std::int64_t limit) {
    // Decoding refuses a frame of limit bytes or more, so limit - 1 is the longest one worth
    // reading.
    const auto frame = reader.readFrame(limit - 1);
    if (!frame)
        throw ServiceError("The archive helper disconnected.");
    T value = Wire::decode<T>(*frame, limit);
    value.validate();
    return value;
}

void writeFrame(int fd, const std::string& frame) {
    if (platform::writeAll(fd, frame) != 0)
        throw ServiceError("The archive helper disconnected.");
}

} // namespace

bool ArchiveWorkerContract::validPath(std::string_view path) {
    return !path.empty() && path.front() == '/' && path.size() <= 4096 &&
           path.find('\0') == std::string_view::npos;
}

void ArchiveTaskHeader::validate() const {
    output.validate(true);
    const bool extract = kind == Kind::extract;
    const std::string expectedName =
        extract ? "contents" : "archive" + std::string(fileExtension(format));
    // The output name is compared whole, since ArchiveToolPlan::make appends it to the output
    // folder's path. Process groups 0 and 1 are refused: to kill, 0 means the caller's own group
    // and a negated 1 means every process it may signal.
    if (sourceCount < 1 || sourceCount > ArchiveWorkerContract::maximumSources ||
        (extract && sourceCount != 1) || !ArchiveWorkerContract::validPath(parent) ||
        (processGroup && *processGroup < 2) || outputName != expectedName)
        throw ServiceError("The archive task is invalid.");
    if (runnerHashes && !validCodeHashList(*runnerHashes))
        throw ServiceError("The worker identity policy is invalid. Rebuild Ferrowin.");
    if (expansionLimits) {
        if (!extract)
            throw ServiceError("Expansion limits require extraction.");
        expansionLimits->validate();
    }
}

void ArchiveWorkerCommand::validate() const {
    if (version != 1)
        throw ServiceError("Archive protocol version mismatch.");
    // Each kind carries exactly its own payload: start a header, input a capability, run and
    // authorize neither. A surplus part fails like a missing one.
    switch (kind) {
    case Kind::start:
        if (!header || input)
            throw ServiceError("Invalid archive start.");
        return header->validate();
    case Kind::input:
        if (header || !input)
            throw ServiceError("Invalid archive input.");
        return input->validate(false);
    case Kind::run:
    case Kind::authorize:
        if (header || input)
            throw ServiceError("Invalid archive run.");
    }
}

void ArchiveWorkerReply::validate() const {
    // The comparisons with has_value() work both ways: a part must be there for its kind and
    // absent for the others. Only progress may come with or without a process identifier, so
    // complete with one fails while progress passes either way.
    const bool valid =
        version == 1 &&
        (!message || std::int64_t(message->size()) <= ArchiveWorkerContract::maximumMessageBytes) &&
        (!acceptedInputs ||
         (*acceptedInputs >= 0 && *acceptedInputs <= ArchiveWorkerContract::maximumSources)) &&
        (!processIdentifier || *processIdentifier >= 2) &&
        acceptedInputs.has_value() == (kind == Kind::accepted) &&
        message.has_value() == (kind == Kind::error) &&
        (kind == Kind::progress || processIdentifier.has_value() == (kind == Kind::ready));
    if (!valid)
        throw ServiceError("The archive helper sent an invalid reply.");
}

ArchiveWorkerCommand ArchiveWorkerContract::readCommand(WorkerFrameReader& reader) {
    return readFrame<ArchiveWorkerCommand>(reader, maximumCommandBytes);
}

ArchiveWorkerReply ArchiveWorkerContract::readReply(WorkerFrameReader& reader) {
    return readFrame<ArchiveWorkerReply>(reader, maximumReplyBytes);
}

ArchiveRunnerPlan ArchiveWorkerContract::readRunnerPlan(WorkerFrameReader& reader) {
    return readFrame<ArchiveRunnerPlan>(reader, maximumRunnerBytes);
}

// The limit is the caller's here, but readCommand applies maximumCommandBytes, so a frame written
// under a larger limit can still be refused by the reader.
void ArchiveWorkerContract::write(int fd, const ArchiveWorkerCommand& command,
                                  std::int64_t maximumBytes) {
    command.validate();
    writeFrame(fd, Wire::encode(command, maximumBytes));
}

void ArchiveWorkerContract::write(int fd, const ArchiveWorkerReply& reply) {
    reply.validate();
    writeFrame(fd, Wire::encode(reply, maximumReplyBytes));
}

void ArchiveWorkerContract::write(int fd, const ArchiveRunnerPlan& plan) {
    plan.validate();
    writeFrame(fd, Wire::encode(plan, maximumRunnerBytes));
}

} // namespace ferrowin
