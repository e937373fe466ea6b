// Descriptors closed on the closers' threads, or at once without them: every one handed over is
// closed by the time wait() returns, whichever thread closed it, and an invalid one is ignored.

#include "Platform/Descriptors/DeferredCloses.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace ferrowin::platform {
namespace {

TEST(DeferredCloses, EveryDescriptorHandedOverIsClosedOnceWaitReturns) {
    for (const std::size_t threads : {std::size_t(0), std::size_t(1), std::size_t(8)}) {
        SCOPED_TRACE(threads);
        // The write ends go; a read end then finds the end of its pipe, not a pipe still open.
        std::vector<UniqueFd> readEnds;
        DeferredCloses closes(threads);
        closes.close(UniqueFd());
        for (int n = 0; n < 200; ++n) {
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
            readEnds.emplace_back(ends[0]);
            closes.close(UniqueFd(ends[1]));
        }
        closes.wait();
        for (const auto& end : readEnds) {
            char byte = 0;
            EXPECT_EQ(::read(end.get(), &byte, 1), 0);
        }
    }
}

} // namespace
} // namespace ferrowin::platform
