#pragma once
// The worker processes a test's helper started, found in /proc by name and parent.

#include <dirent.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ferrowin::testing {

// The running workers whose parent is `parent`.
inline std::vector<pid_t> workersOf(pid_t parent) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream in("/proc/" + std::string(entry->d_name) + "/stat");
        std::string stat;
        // A process that ends between the open and the read fails the read (ESRCH).
        try {
            stat.assign(std::istreambuf_iterator<char>(in), {});
        } catch (const std::exception&) {
            continue;
        }
        const auto close = stat.rfind(')');
        pid_t parentID = 0;
        char state = 0;
        if (close != std::string::npos && stat.find("(FerrowinWorker)") != std::string::npos &&
            std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parentID) == 2 &&
            parentID == parent && state != 'Z')
            found.push_back(pid);
    }
    if (proc)
        ::closedir(proc);
    return found;
}

} // namespace ferrowin::testing
