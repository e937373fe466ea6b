// The two byte channels of a helper: its output read into counted chunks, its input written
// without blocking.
#include "Client/ChildInput.hpp"
#include "Client/HelperOutput.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace ferrowin {
namespace {

// Has no destructor, so the write end stays open until a test closes it, and a reader meets end of
// file only after that.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
};

// The consuming side, spawned as a coroutine. The vector is borrowed through a bare pointer, so it
// must outlive the run of the io_context.
struct Collect {
    std::shared_ptr<HelperOutput> output;
    std::vector<std::string>* chunks;
    Awaitable<void> operator()() const {
        // The first empty optional ends the loop; until then each receive waits for the next
        // chunk.
        while (auto chunk = co_await output->receive())
            chunks->push_back(*chunk);
    }
};

TEST(HelperOutput, AdmitsChunksWhileUnreadOutputStaysWithinItsBounds) {
    HelperOutput output(10);
    EXPECT_TRUE(output.admit(4));
    EXPECT_TRUE(output.admit(6));
    EXPECT_FALSE(output.admit(1)); // 11 unread bytes
    // The refused byte is not counted: 4 + 6 = 10 stands.
    EXPECT_EQ(output.unreadBytes(), 10);

    // One-byte chunks are meant to stay clear of the byte bound of 1048576, so the last refusal
    // shows the limit on the number of chunks.
    HelperOutput many(1 << 20);
    for (int i = 0; i < HelperOutput::maximumChunks; ++i)
        ASSERT_TRUE(many.admit(1));
    EXPECT_FALSE(many.admit(1));
}

TEST(HelperOutput, ReaderHandsOverChunksUntilEndOfFileAndCountsThemOut) {
    asio::io_context io;
    Pipe pipe;
    auto output = std::make_shared<HelperOutput>(1024);
    startOutputReader(io.get_executor(), pipe.read, output);
    std::vector<std::string> chunks;
    asio::co_spawn(io, Collect{output, &chunks}, asio::detached);
    // Eight bytes fit in the pipe's buffer, so this write returns although the reader runs only
    // inside io.run() below. Closing the write end afterwards gives the reader its end of file,
    // without which run() would not return.
    ASSERT_EQ(::write(pipe.write, "{\"a\":1}\n", 8), 8);
    ::close(pipe.write);
    io.run();
    std::string all;
    for (const auto& c : chunks)
        all += c;
    EXPECT_EQ(all, "{\"a\":1}\n");
    EXPECT_EQ(output->unreadBytes(), 0);
}

// A helper that writes faster than its output is parsed waits at the pipe: nothing is lost.
TEST(HelperOutput, AReaderAheadOfTheParserWaitsForRoomAndLosesNothing) {
    asio::io_context io;
    Pipe pipe;
    auto output = std::make_shared<HelperOutput>(8);
    const std::string written = "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n"; // three times the bound
    // Each line is 8 bytes, 24 in all. They fit in the pipe at once, which matters because this
    // one thread both writes and later runs the reader.
    ASSERT_EQ(::write(pipe.write, written.data(), written.size()), ssize_t(written.size()));
    ::close(pipe.write);
    const Task reader = startOutputReader(io.get_executor(), pipe.read, output);
    std::vector<std::string> chunks;
    asio::co_spawn(io, Collect{output, &chunks}, asio::detached);
    io.run();
    std::string all;
    for (const auto& c : chunks) {
        // No chunk may exceed the whole bound, so the 24 bytes arrive in three chunks or more.
        EXPECT_LE(c.size(), 8u);
        all += c;
    }
    EXPECT_EQ(all, written);
    EXPECT_EQ(output->unreadBytes(), 0);
}

// A reader waiting for room ends with its cancellation, as when the helper's request ends.
TEST(HelperOutput, AWaitingReaderEndsWhenCancelled) {
    asio::io_context io;
    Pipe pipe;
    auto output = std::make_shared<HelperOutput>(8);
    ASSERT_TRUE(output->admit(8)); // the parser is behind by the whole bound
    ASSERT_EQ(::write(pipe.write, "1", 1), 1);
    Task reader = startOutputReader(io.get_executor(), pipe.read, output);
    for (int i = 0; i < 100; ++i) // the byte is read and refused; the reader waits
        io.poll();
    EXPECT_FALSE(reader.isDone());
    // The refused byte is not added: the count stays at 8, not 9.
    EXPECT_EQ(output->unreadBytes(), 8);
    reader.cancel();
    // A poll that finds no work left stops the context, and run() on a stopped context returns at
    // once. restart() clears that state so the cancellation can be carried out.
    io.restart();
    io.run();
    EXPECT_TRUE(reader.isDone());
    ::close(pipe.write);
}

// Gives the input one end of a socket pair and plays the helper with the other. No thread runs the
// io_context by itself, so queued data moves only while a test calls run() or poll().
class ChildInputTest : public testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        input = ChildInput::create(strand, fds[0]);
        peer = fds[1];
    }
    // A test that closes the peer itself sets it to -1, so that the same descriptor number is not
    // closed twice.
    void TearDown() override {
        if (peer >= 0)
            ::close(peer);
    }
    // Blocks until at least count bytes have come, and returns fewer at end of file or on an
    // error.
    std::string readAll(std::size_t count) {
        std::string got;
        char buffer[65536];
        while (got.size() < count) {
            const ssize_t n = ::read(peer, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, std::size_t(n));
        }
        return got;
    }

    // The order of these members matters: the strand is built from io's executor, and the input is
    // destroyed before both.
    asio::io_context io;
    Actor::Strand strand = asio::make_strand(io.get_executor());
    std::shared_ptr<ChildInput> input;
    int peer = -1;
};

TEST_F(ChildInputTest, QueuesWhatTheChannelCannotTakeAndKeepsFramesInOrder) {
    // 4 MiB is meant to be more than the socket's buffer takes, so that a part has to be queued.
    const std::string large(4 << 20, 'x');
    input->write(large); // returns at once though nobody reads yet
    EXPECT_GT(input->queued(), 0u);
    input->write("{}\n");
    std::string got;
    // Reading blocks, and io.run() occupies the test's own thread, so the peer is drained on
    // another one. Neither side could finish without the other.
    std::thread reader([&] { got = readAll(large.size() + 3); });
    io.run();
    reader.join();
    EXPECT_EQ(input->queued(), 0u);
    EXPECT_EQ(got.size(), large.size() + 3);
    EXPECT_EQ(got.substr(large.size()), "{}\n");
}

TEST_F(ChildInputTest, AHelperThatHasGoneAwayFailsTheWriteWithoutASignal) {
    ::close(peer);
    peer = -1;
    try {
        // With the peer closed, the first attempt to send fails inside the call itself, so the
        // error is thrown here. A SIGPIPE left at its default action would end the whole test
        // process instead.
        input->write("{}\n");
        FAIL() << "the write succeeded";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EPIPE);
    }
}

TEST_F(ChildInputTest, ALaterWriteErrorReachesTheFailureHandler) {
    std::exception_ptr failure;
    input->onFailure([&](std::exception_ptr error) { failure = error; });
    // The peer is still open, so this call succeeds in part and queues the rest. The later error
    // has no caller to be thrown to and goes to the handler.
    input->write(std::string(4 << 20, 'x'));
    ASSERT_GT(input->queued(), 0u);
    io.poll();
    ::close(peer);
    peer = -1;
    io.run();
    ASSERT_TRUE(failure);
    // After the failure the unsent rest is dropped, not kept for another attempt.
    EXPECT_EQ(input->queued(), 0u);
}

} // namespace
} // namespace ferrowin
