// A helper's input: frames under their limits, bytes kept between frames, and the reader
// failing for good once the framing is lost.

#include "LaunchSupport.hpp"

#include "Model/ServiceError.hpp"
#include "Protocol/Wire.hpp"
#include "Protocol/WorkerFrameReader.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace ferrowin {
namespace {

// A stream socket whose far end the test writes; the reader sees exactly what was written,
// in as many reads as the kernel hands out.
class Input : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    }
    void TearDown() override {
        close(ends[0]);
        if (ends[1] >= 0)
            close(ends[1]);
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void end() {
        close(ends[1]);
        ends[1] = -1;
    }
    int fd() const { return ends[0]; }

    int ends[2] = {-1, -1};
};

TEST_F(Input, FramesWrittenTogetherAreReadOneByOneAndTheRestIsKept) {
    WorkerInput input(fd());
    send("{}\n{ }\n{\"action\":\"rename\",\"name\":\"b\",\"applyToAll\":false}\n");
    input.acknowledge();
    input.acknowledge();
    EXPECT_EQ(input.conflictReply().name, "b");
    end();
    EXPECT_EQ(testing::failureOf([&] { input.acknowledge(); }), "Receiver disconnected");
    EXPECT_EQ(testing::failureOf([&] { input.conflictReply(); }), "Conflict cancelled");
    EXPECT_EQ(testing::failureOf([&] { input.readRequest(WorkerInput::maximumRequestBytes); }),
              "Missing worker request");
}

TEST_F(Input, OnlyAnEmptyObjectAcknowledges) {
    WorkerInput input(fd());
    send("[]\n{\"a\":1}\n\n{}\r\n");
    EXPECT_EQ(testing::failureOf([&] { input.acknowledge(); }), "Receiver disconnected");
    EXPECT_EQ(testing::failureOf([&] { input.acknowledge(); }), "Receiver disconnected");
    EXPECT_TRUE(
        testing::failureOf([&] { input.acknowledge(); }).starts_with("other: ")); // empty line
    input.acknowledge(); // the CR stays in the body, where JSON reads it as white space
}

TEST_F(Input, TheLimitCountsTheBodyAndAnOverLongFrameBreaksTheReaderForGood) {
    WorkerFrameReader reader(fd());
    send(std::string(1024, 'a') + "\n" + std::string(1025, 'b') + "\n{}\n");
    EXPECT_EQ(reader.readFrame(1024)->size(), 1024u);
    EXPECT_EQ(testing::failureOf([&] { reader.readFrame(1024); }), Wire::frameTooLarge);
    EXPECT_EQ(testing::failureOf([&] { reader.readFrame(1024); }), "Receiver disconnected");
}

TEST_F(Input, AnOverLongLineIsRefusedBeforeItsNewlineArrives) {
    WorkerFrameReader reader(fd());
    send(std::string(11, 'x')); // the writer stays open: the reader must not wait for more
    EXPECT_EQ(testing::failureOf([&] { reader.readFrame(10); }), Wire::frameTooLarge);
}

TEST_F(Input, ARequestOfTheLargestBodyIsRead) {
    WorkerInput input(fd());
    WorkerRequest request = WorkerRequest::make(Service::directory, "/");
    std::string frame = Wire::encode(request, Wire::maxFrame);
    // Pad the body to exactly 0x7fffff bytes with spaces before its closing brace.
    frame.pop_back();
    frame.insert(frame.size() - 1,
                 std::string(WorkerInput::maximumRequestBytes - frame.size(), ' '));
    std::thread writer([&] { send(frame + "\n"); });
    EXPECT_EQ(input.readRequest(WorkerInput::maximumRequestBytes).service, Service::directory);
    writer.join();
}

TEST_F(Input, AnEndInsideAFrameDisconnectsAndACleanEndReadsAsNothing) {
    WorkerFrameReader reader(fd());
    send("{}\n");
    EXPECT_EQ(reader.readFrame(1024), "{}");
    send("{");
    end();
    EXPECT_EQ(testing::failureOf([&] { reader.readFrame(1024); }), "Receiver disconnected");
    EXPECT_EQ(testing::failureOf([&] { reader.readFrame(1024); }), "Receiver disconnected");
}

TEST_F(Input, ALimitOfZeroAcceptsOnlyAnEmptyLine) {
    WorkerFrameReader reader(fd());
    send("\nx\n");
    EXPECT_EQ(reader.readFrame(0), "");
    EXPECT_EQ(testing::failureOf([&] { reader.readFrame(0); }), Wire::frameTooLarge);
}

TEST_F(Input, AReadInterruptedByASignalIsRepeated) {
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    sigaction(SIGUSR2, &quiet, nullptr); // no SA_RESTART: the read returns EINTR
    WorkerFrameReader reader(fd());
    const pthread_t self = pthread_self();
    std::thread writer([&] {
        for (int i = 0; i < 50; ++i) {
            pthread_kill(self, SIGUSR2);
            std::this_thread::yield();
        }
        send("{}\n");
    });
    EXPECT_EQ(reader.readFrame(1024), "{}");
    writer.join();
}

} // namespace
} // namespace ferrowin
