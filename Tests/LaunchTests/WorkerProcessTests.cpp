// The general worker's start-up and shutdown as a real process: refusing a parent it cannot
// authenticate, and ending at once on SIGUSR1 or when its parent goes.

#include "LaunchSupport.hpp"

#include "Launch/WorkerBootstrap.hpp"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ferrowin {
namespace {

// The libraries the loader maps at the executable's start: its DT_NEEDED entries.
std::vector<std::string> neededLibraries(const std::filesystem::path& executable) {
    std::ifstream file(executable, std::ios::binary);
    std::string image(std::filesystem::file_size(executable), '\0');
    file.read(image.data(), static_cast<std::streamsize>(image.size()));
    const auto at = [&](std::size_t offset, auto& value) {
        if (offset + sizeof value > image.size())
            throw std::runtime_error("truncated ELF file");
        std::memcpy(&value, image.data() + offset, sizeof value);
    };
    Elf64_Ehdr header{};
    at(0, header);
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    for (std::size_t i = 0; i < segments.size(); ++i)
        at(header.e_phoff + i * header.e_phentsize, segments[i]);
    const auto fileOffset = [&](Elf64_Addr address) -> std::size_t {
        for (const auto& segment : segments)
            if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
                address < segment.p_vaddr + segment.p_filesz)
                return address - segment.p_vaddr + segment.p_offset;
        throw std::runtime_error("address outside the file");
    };
    std::vector<Elf64_Xword> needed;
    Elf64_Addr strings = 0;
    for (const auto& segment : segments) {
        if (segment.p_type != PT_DYNAMIC)
            continue;
        for (std::size_t offset = segment.p_offset;; offset += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry{};
            at(offset, entry);
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag == DT_NEEDED)
                needed.push_back(entry.d_un.d_val);
            if (entry.d_tag == DT_STRTAB)
                strings = entry.d_un.d_ptr;
        }
    }
    std::vector<std::string> names;
    for (const auto name : needed)
        names.emplace_back(image.c_str() + fileOffset(strings) + name);
    return names;
}

// HTTP and the file index serve few requests and would pull dozens of libraries into every
// start; their layers load them on first use instead.
TEST(FerrowinWorker, StartsWithoutMappingTheHttpOrFileIndexLibraries) {
    const auto needed = neededLibraries(testing::bundleWorker);
    ASSERT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
    for (const auto& library : needed)
        for (const char* late : {"libcurl", "libtracker"})
            EXPECT_FALSE(library.starts_with(late)) << library;
}

// The sections of an ELF file by name: type and contents.
std::map<std::string, std::pair<std::uint32_t, std::string>>
sections(const std::filesystem::path& executable) {
    std::ifstream file(executable, std::ios::binary);
    const auto read = [&](std::uint64_t offset, std::size_t size) {
        std::string bytes(size, '\0');
        file.seekg(static_cast<std::streamoff>(offset));
        if (!file.read(bytes.data(), static_cast<std::streamsize>(size)))
            throw std::runtime_error("truncated ELF file");
        return bytes;
    };
    Elf64_Ehdr header{};
    std::memcpy(&header, read(0, sizeof header).data(), sizeof header);
    std::vector<Elf64_Shdr> table(header.e_shnum);
    std::memcpy(table.data(), read(header.e_shoff, table.size() * sizeof(Elf64_Shdr)).data(),
                table.size() * sizeof(Elf64_Shdr));
    const auto& namesHeader = table.at(header.e_shstrndx);
    const std::string names = read(namesHeader.sh_offset, namesHeader.sh_size);
    std::map<std::string, std::pair<std::uint32_t, std::string>> found;
    for (const auto& section : table)
        found[names.c_str() + section.sh_name] = {
            section.sh_type, section.sh_type == SHT_NOBITS || section.sh_size > (1u << 20)
                                 ? std::string()
                                 : read(section.sh_offset, section.sh_size)};
    return found;
}

// The checksum a debug link carries: CRC-32 as zlib computes it.
std::uint32_t fileCrc32(const std::filesystem::path& path) {
    std::uint32_t table[256];
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    std::ifstream file(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint32_t crc = 0xffffffffu;
    while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount())
        for (std::streamsize i = 0; i < file.gcount(); ++i)
            crc = table[(crc ^ static_cast<std::uint8_t>(block[i])) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

// Every launch hashes the bundle's copy, so it carries no symbol table; its debug link leads
// debuggers, perf and the sanitizers' symbolizer to the linked executable, which has one.
TEST(FerrowinWorker, TheBundlesCopyHasNoSymbolTableAndLinksToOneThatHas) {
    const auto copy = sections(testing::bundleWorker);
    EXPECT_FALSE(copy.contains(".symtab"));
    ASSERT_TRUE(copy.contains(".gnu_debuglink"));
    const std::string& link = copy.at(".gnu_debuglink").second;
    const std::string name = link.c_str();
    ASSERT_GE(link.size(), 4u);
    std::uint32_t crc = 0;
    std::memcpy(&crc, link.data() + link.size() - 4, 4);

    const auto target = testing::bundleWorker.parent_path() / ".debug" / name;
    ASSERT_TRUE(std::filesystem::exists(target)) << target;
    const auto linked = sections(target);
    EXPECT_TRUE(linked.contains(".symtab"));
    EXPECT_TRUE(linked.contains(".debug_line"));
    EXPECT_EQ(fileCrc32(target), crc);
}

TEST(FerrowinWorker, StartedFromAShellWritesOneRefusalLineAndExits77) {
    const auto outcome = testing::run("/bin/sh", {"-c", testing::bundleWorker.string()});
    EXPECT_EQ(outcome.status, 77);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              std::string(testing::refusalPrefix) + WorkerBootstrap::bootstrapError + "\n");
}

// A worker launched by the test parent that has authenticated and now waits for its request,
// with its input held open by this test.
class RunningWorker : public ::testing::Test {
protected:
    void SetUp() override {
        int in[2], out[2], err[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC) | pipe2(out, O_CLOEXEC) | pipe2(err, O_CLOEXEC), 0);
        platform::UniqueFd inRead(in[0]), outWrite(out[1]), errWrite(err[1]);
        input.reset(in[1]);
        output.reset(out[0]);
        errors.reset(err[0]);
        platform::UniqueFd program(open(testing::testParentPath.c_str(), O_RDONLY | O_CLOEXEC));
        platform::SpawnRequest request;
        request.executable = program.get();
        request.name = "ferrowin-test-parent";
        request.arguments = {"launch", testing::bundleWorker.string(),
                             testing::bundlePolicy.string(), "--print-pid"};
        request.standardInput = inRead.get();
        request.standardOutput = outWrite.get();
        request.standardError = errWrite.get();
        parent.emplace(platform::spawn(request));

        std::string line;
        char c;
        while (read(errors.get(), &c, 1) == 1 && c != '\n')
            line += c;
        ASSERT_TRUE(line.starts_with("pid ")) << line;
        worker = std::stoi(line.substr(4));
        waitUntilServing();
    }

    // Serving has begun once SIGUSR1 is blocked for the end watch's signalfd; SIGUSR2 stays
    // open, because while a thread is being created every signal is blocked for a moment.
    void waitUntilServing() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const auto bit = [](int signal) { return 1ull << (signal - 1); };
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream status("/proc/" + std::to_string(worker) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.starts_with("SigBlk:") && (std::stoull(line.substr(7), nullptr, 16) &
                                                    (bit(SIGUSR1) | bit(SIGUSR2))) == bit(SIGUSR1))
                    return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        FAIL() << "the worker did not start serving";
    }

    std::string drain(int fd) const {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

    platform::UniqueFd input, output, errors;
    std::optional<platform::ChildProcess> parent;
    pid_t worker = 0;
};

TEST_F(RunningWorker, SIGUSR1EndsItAtOnceWithStatusZeroAndNoFrame) {
    ASSERT_EQ(kill(worker, SIGUSR1), 0);
    EXPECT_EQ(parent->wait(), 0); // the test parent exits with the worker's status
    EXPECT_EQ(drain(output.get()), "");
    EXPECT_EQ(drain(errors.get()), "");
}

TEST_F(RunningWorker, TheLossOfItsParentEndsItWithStatusZero) {
    // This process adopts the orphan, so that its status can be read.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    parent->signal(SIGKILL);
    parent->wait();
    int status = 0;
    ASSERT_EQ(waitpid(worker, &status, 0), worker);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(drain(output.get()), "");
}

} // namespace
} // namespace ferrowin
