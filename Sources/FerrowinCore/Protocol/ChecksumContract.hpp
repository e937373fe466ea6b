#pragma once
// The checks of a checksum request and of the events of its stream, on both sides of the
// channel.

#include "Model/Checksum.hpp"

#include <cstdint>
#include <optional>

namespace ferrowin {

struct WorkerRequest;
struct WorkerEvent;

namespace ChecksumContract {

// Throws ChecksumError(invalidInput) unless the request is a well-formed checksum request.
void validateRequest(const WorkerRequest& request);
// Throws ChecksumError(invalidInput) unless the event may appear in the stream of a checksum
// request whose input names `expectedTotal` bytes.
void validateReply(const WorkerEvent& event, std::optional<std::int64_t> expectedTotal);

} // namespace ChecksumContract

} // namespace ferrowin
