/*
 * Holds both ends of a checksum exchange to one set of rules, turning any breach into
 * ChecksumError(invalidInput) through require. The request is checked once, down to the pieces of
 * its path, and the reply check is applied to one event at a time. No state is kept between
 * events, so nothing here compares an event's progress with that of an earlier one.
 */
#include "Protocol/ChecksumContract.hpp"

#include "Model/PathText.hpp"
#include "Protocol/WorkerEvent.hpp"
#include "Protocol/WorkerRequest.hpp"

#include <string_view>

namespace ferrowin {
namespace {

void require(bool condition) {
    if (!condition)
        throw ChecksumError(ChecksumFailure::invalidInput);
}

bool lowerHexDigest(std::string_view digest) {
    if (digest.size() != 64)
        return false;
    for (const char c : digest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

namespace ChecksumContract {

void validateRequest(const WorkerRequest& request) {
    require(request.version == 1 && request.service == Service::checksum);
    require(!request.paths && !request.job && request.checksumInput);
    require(PathText::validLocation(request.path));
    // Walks the pieces after the first character: "/a/b" gives "a" and "b". An empty piece fails,
    // so "/", "/a/" and "/a//b" are refused along with "." and "..".
    for (std::string_view rest = std::string_view(request.path).substr(1);;) {
        const auto end = rest.find('/');
        const auto piece = rest.substr(0, end);
        require(!piece.empty() && piece != "." && piece != "..");
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    request.checksumInput->validate();
}

void validateReply(const WorkerEvent& event, std::optional<std::int64_t> expectedTotal) {
    require(event.version == 1);
    require(!event.message || event.message->size() <= 16384);
    const auto kind = event.kind;
    // These two kinds end the check here, so a checksum payload on them is not looked at.
    if (kind == EventKind::complete || kind == EventKind::error)
        return;
    require(kind == EventKind::checksumProgress || kind == EventKind::checksumResult ||
            kind == EventKind::checksumFailure);
    require(event.checksum.has_value());
    const auto& reply = *event.checksum;
    require(reply.bytesRead >= 0 && reply.totalBytes >= reply.bytesRead);
    // A failure may report a total other than the expected one, but its total still cannot be
    // below its bytesRead.
    if (kind != EventKind::checksumFailure && expectedTotal)
        require(reply.totalBytes == *expectedTotal);
    if (kind == EventKind::checksumProgress)
        require(!reply.digest && !reply.failure);
    else if (kind == EventKind::checksumResult)
        require(reply.digest && lowerHexDigest(*reply.digest) &&
                reply.bytesRead == reply.totalBytes && !reply.failure);
    else
        require(!reply.digest && reply.failure);
}

} // namespace ChecksumContract

} // namespace ferrowin
