/*
 * Checks how appended text is cut into JSON frames at its newlines: which events one call returns,
 * what is kept for the next call, and which input makes append or finish throw.
 */
#include "Client/EventFrames.hpp"

#include <gtest/gtest.h>

namespace ferrowin {
namespace {

std::vector<std::string> kindsOf(const std::vector<WorkerEvent>& events) {
    std::vector<std::string> kinds;
    for (const auto& event : events)
        kinds.emplace_back(json::nameOf(event.kind));
    return kinds;
}

// An empty result means that the call did not throw.
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

TEST(EventFrames, CutsChunksIntoFramesWhereverTheyAreSplit) {
    EventFrames frames(1024);
    EXPECT_EQ(kindsOf(frames.append(R"({"version":1,"kind":"batch"})"
                                    "\n"
                                    R"({"version":1,"kind":"changed"})"
                                    "\n")),
              (std::vector<std::string>{"batch", "changed"}));
    EXPECT_TRUE(frames.append(R"({"version":1,)").empty());
    EXPECT_TRUE(frames.append(R"("kind":)").empty());
    // The newline completes the frame begun two calls earlier, and the brace after it opens the
    // next one.
    EXPECT_EQ(kindsOf(frames.append("\"warning\"}\n{")), std::vector<std::string>{"warning"});
    EXPECT_EQ(messageOf([&] { frames.finish(); }), "Worker stopped with an incomplete frame");
    // The failed finish has not discarded the kept brace, so this text completes that frame.
    EXPECT_EQ(kindsOf(frames.append(R"("version":1,"kind":"error"})"
                                    "\n")),
              std::vector<std::string>{"error"});
    EXPECT_NO_THROW(frames.finish());
}

TEST(EventFrames, BoundsTheUnframedRestAndEveryFrame) {
    const std::int64_t limit = 64;
    EventFrames waiting(limit);
    // 63 bytes without a newline may wait; the 64th is refused.
    EXPECT_TRUE(waiting.append(std::string(limit - 1, 'x')).empty()); // waits for more
    EXPECT_EQ(messageOf([&] { waiting.append("x"); }), "Worker sent an oversized frame");

    // A frame of the limit or more is refused even when its newline came with it.
    const std::string head = R"({"version":1,"kind":"progress","message":")";
    // The head has 42 bytes, so 20 letters and the two closing characters make exactly 64.
    const std::string frame = head + std::string(limit - head.size() - 2, 'm') + "\"}";
    ASSERT_EQ(frame.size(), std::size_t(limit));
    EventFrames full(limit);
    EXPECT_EQ(messageOf([&] { full.append(frame + "\n"); }), "IPC frame too large");
    EventFrames fits(limit);
    // Cutting three characters and putting two back leaves 63 bytes. The newline does not count
    // towards the limit.
    EXPECT_EQ(fits.append(frame.substr(0, frame.size() - 3) + "\"}\n").size(), 1u);
}

TEST(EventFrames, AnEmptyLineFailsToDecode) {
    EventFrames frames(1024);
    EXPECT_NE(messageOf([&] { frames.append("\n"); }), "");
}

} // namespace
} // namespace ferrowin
