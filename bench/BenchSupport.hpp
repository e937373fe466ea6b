#pragma once
// What the benchmarks share: the sampling and the ratio lines (BenchSampling.hpp), standard tool
// runs, scratch folders and random files. Every benchmark measures ours and a reference in the
// same run and ends with the spread of its figure and one line "NAME: ratio R", R being the
// median of our time over the reference's.

#include "BenchSampling.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace ferrowin::bench {

// A standard tool run to its end in `folder` (empty: this process's), its standard output
// discarded or not; fails unless it exits with 0.
inline void spawnTool(std::vector<std::string> arguments, const std::string& folder,
                      bool discardOutput) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    if (discardOutput)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0)
        throw std::runtime_error(arguments[0] + " failed");
}

inline void runTool(std::vector<std::string> arguments, const std::string& folder = {}) {
    spawnTool(std::move(arguments), folder, false);
}

// The same with its output to /dev/null.
inline void runToolQuietly(std::vector<std::string> arguments) {
    spawnTool(std::move(arguments), {}, true);
}

// A fresh folder "ferrowin-NAME-…" in the temporary folder, removed with its contents at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view name)
        : path_(std::filesystem::temp_directory_path() /
                ("ferrowin-" + std::string(name) + "-XXXXXX")) {
        if (!::mkdtemp(path_.data()))
            throw std::runtime_error("mkdtemp");
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A file of `bytes` pseudo-random bytes, written a MiB at a time.
inline void writeRandom(const std::string& path, std::size_t bytes, std::mt19937_64& random) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::uint64_t> block(std::min<std::size_t>(bytes, 1 << 20) / 8 + 1);
    for (std::size_t written = 0; written < bytes;) {
        for (auto& word : block)
            word = random();
        const std::size_t step = std::min(bytes - written, block.size() * 8);
        if (::write(fd, block.data(), step) != ssize_t(step))
            throw std::runtime_error("write");
        written += step;
    }
    ::close(fd);
}

// A tree of 10,000 small files: 100 folders of 100 files of 1 to 8 KiB.
inline void makeSmallFiles(const std::string& root, std::mt19937_64& random) {
    for (int folder = 0; folder < 100; ++folder) {
        const std::string path = root + "/folder-" + std::to_string(folder);
        std::filesystem::create_directories(path);
        for (int file = 0; file < 100; ++file)
            writeRandom(path + "/file-" + std::to_string(file) + ".dat", 1024 + random() % 7168,
                        random);
    }
}

// A benchmark's body run with SIGPIPE ignored; its failure is reported as "NAME: error" on the
// standard error and exits with 1.
template <class F>
int runMain(std::string_view name, F&& body) {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        body();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%.*s: %s\n", int(name.size()), name.data(), error.what());
        return 1;
    }
}

// Keeps the optimiser from dropping work whose result is otherwise unused.
template <class T>
inline void keep(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

} // namespace ferrowin::bench
