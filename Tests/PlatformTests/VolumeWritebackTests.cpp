// The background flush of a volume never holds up its owner: however long its pauses, it stops
// as soon as it goes (after a flush in progress), and a folder it cannot open starts nothing.

#include "Platform/FileSystem/VolumeWriteback.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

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
        // A pause that held it up would keep this test running for an hour.
        const VolumeWriteback writeback(each.path, each.after, each.pause);
    }
}

} // namespace
} // namespace ferrowin::platform
