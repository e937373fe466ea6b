// The background flush of a volume never holds up its owner: however long its pauses, it stops
// as soon as it goes (after a flush in progress), and a folder it cannot open starts nothing.

#include "Platform/FileSystem/VolumeWriteback.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace ferrowin::platform {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

TEST(VolumeWriteback, StopsWhenItGoesWhateverItsPauses) {
    const std::string folder = std::filesystem::temp_directory_path().string();
    struct Case {
        const char* path;
        milliseconds after;
        milliseconds pause;
    };
    for (const Case& each :
         {Case{folder.c_str(), hours(1), hours(1)}, Case{folder.c_str(), milliseconds(0), hours(1)},
          Case{folder.c_str(), milliseconds(0), milliseconds(0)},
          Case{"/nonexistent/ferrowin-writeback", milliseconds(0), hours(1)}}) {
        SCOPED_TRACE(std::string(each.path) + " after " + std::to_string(each.after.count()));
        // Made and dropped on a thread of its own, so that a pause that held it up fails the
        // test after a minute instead of keeping it running for an hour.
        std::promise<void> gone;
        auto ended = gone.get_future();
        std::thread([path = std::string(each.path), each, gone = std::move(gone)]() mutable {
            { const VolumeWriteback writeback(path.c_str(), each.after, each.pause); }
            gone.set_value();
        }).detach();
        ASSERT_EQ(ended.wait_for(std::chrono::minutes(1)), std::future_status::ready)
            << "the writeback did not stop when it went";
    }
}

} // namespace
} // namespace ferrowin::platform
