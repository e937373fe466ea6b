#include "LaunchSupport.hpp"

#include "Launch/WorkerLaunchPolicy.hpp"
#include "Launch/WorkerParentIdentity.hpp"
#include "Platform/CodeIdentity/CodeIdentity.hpp"
#include "Protocol/Wire.hpp"
#include "Protocol/WorkerRequest.hpp"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace ferrowin::testing {
namespace fs = std::filesystem;

Outcome run(const fs::path& program, const std::vector<std::string>& arguments,
            const RunOptions& options) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe");
    platform::UniqueFd inRead(in[0]), inWrite(in[1]), outRead(out[0]), outWrite(out[1]),
        errRead(err[0]), errWrite(err[1]);
    platform::UniqueFd executable(open(program.c_str(), O_RDONLY | O_CLOEXEC));
    platform::SpawnRequest request;
    request.executable = executable.get();
    request.name = program.filename().string();
    request.arguments = arguments;
    request.environment = options.environment;
    request.standardInput = inRead.get();
    request.standardOutput = outWrite.get();
    request.standardError = errWrite.get();
    platform::ChildProcess child = platform::spawn(request);
    inRead.reset();
    outWrite.reset();
    errWrite.reset();
    if (!options.input.empty())
        (void)!write(inWrite.get(), options.input.data(), options.input.size());
    inWrite.reset();

    Outcome outcome;
    pollfd streams[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0) {
        if (poll(streams, 2, -1) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || !streams[i].revents)
                continue;
            char buffer[4096];
            const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                streams[i].fd = -1;
                --open;
            }
        }
    }
    outcome.status = child.wait();
    return outcome;
}

void copyFile(const fs::path& from, const fs::path& to, bool withProof) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    if (!withProof)
        return;
    const std::string suffix(WorkerParentIdentity::proofFileSuffix);
    fs::copy_file(from.string() + suffix, to.string() + suffix,
                  fs::copy_options::overwrite_existing);
}

void flipCommentByte(const fs::path& executable) {
    std::fstream file(executable, std::ios::in | std::ios::out | std::ios::binary);
    Elf64_Ehdr header{};
    file.read(reinterpret_cast<char*>(&header), sizeof header);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    file.seekg(static_cast<std::streamoff>(header.e_shoff));
    file.read(reinterpret_cast<char*>(sections.data()),
              static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr)));
    const auto& names = sections[header.e_shstrndx];
    std::string table(names.sh_size, '\0');
    file.seekg(static_cast<std::streamoff>(names.sh_offset));
    file.read(table.data(), static_cast<std::streamsize>(table.size()));
    for (const auto& section : sections) {
        if (std::strcmp(table.c_str() + section.sh_name, ".comment") != 0 || section.sh_size < 2)
            continue;
        const auto at = static_cast<std::streamoff>(section.sh_offset + 1);
        char byte = 0;
        file.seekg(at);
        file.read(&byte, 1);
        byte ^= 0x20;
        file.seekp(at);
        file.write(&byte, 1);
        return;
    }
    throw std::runtime_error("no .comment section");
}

void writePolicy(const fs::path& path, const std::vector<Data>& hashes) {
    WorkerLaunchPolicy policy;
    policy.hashes = hashes;
    const auto bytes = policy.encodePropertyList();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Data codeHash(const fs::path& path) {
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return Data(platform::codeDirectoryHash(fd.get()));
}

std::string unknownServiceRequest() {
    // No WorkerRequest names such a service: the frame of a listing, its service renamed.
    std::string frame = Wire::encode(WorkerRequest::make(Service::directory, "/"), Wire::maxFrame);
    const std::string_view listed = R"("service":"directory")";
    frame.replace(frame.find(listed), listed.size(), R"("service":"no-such-service")");
    return frame;
}

} // namespace ferrowin::testing
