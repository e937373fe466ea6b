#pragma once
// The parent's end of a helper's standard input, used on the client's executor only. Frames go
// out in order without ever blocking that executor: what the channel takes at once is written
// at once, the rest follows as the helper reads. The channel is a socket written with
// MSG_NOSIGNAL, so a helper that has gone away gives EPIPE instead of a SIGPIPE.

#include "Runtime/Actor.hpp"

#include <asio/posix/stream_descriptor.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ferrowin {

class ChildInput : public std::enable_shared_from_this<ChildInput> {
public:
    // Takes over the descriptor, a connected stream socket.
    static std::shared_ptr<ChildInput> create(const Actor::Strand& strand, int descriptor);

    // Queues the frame behind the bytes still waiting and writes what it can now. Throws the
    // error of a write made now; an error of a later write goes to the failure handler.
    void write(std::string_view frame);
    void onFailure(std::function<void(std::exception_ptr)> handler) {
        failure_ = std::move(handler);
    }
    // Bytes accepted but not yet taken by the channel.
    std::size_t queued() const noexcept { return queued_.size(); }
    void close();

    ChildInput(const Actor::Strand& strand, int descriptor);

private:
    struct Writer;
    // Sends queued bytes until done or the channel is full; throws the send error.
    void sendQueued();

    asio::posix::stream_descriptor socket_;
    std::string queued_;
    bool writing_ = false;
    std::function<void(std::exception_ptr)> failure_;
};

} // namespace ferrowin
