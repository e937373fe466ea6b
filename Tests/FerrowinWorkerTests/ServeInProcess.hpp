#pragma once
// Runs one worker service in this process, as the worker would: its events go as frames into a
// memory file, and every acknowledgement it waits for is recorded with the number of frames
// written by then.

#include "EventLog.hpp"
#include "FerrowinWorker/Dispatch.hpp"
#include "FerrowinWorker/Output.hpp"
#include "Model/ServiceError.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin::testing {

struct Served : EventLog {
    std::vector<std::size_t> acknowledgedAfter; // frames written when each acknowledgement came
    std::optional<std::string> error;           // the message the service failed with
};

// Serves the request; `acknowledge` runs at each acknowledgement and may throw to refuse it.
inline Served serveInProcess(const WorkerRequest& request,
                             const std::function<void()>& acknowledge = {},
                             int fd = ::memfd_create("worker-events", MFD_CLOEXEC)) {
    Served served;
    std::vector<off_t> sizes;
    WorkerOutput output(fd, [&] {
        struct stat status {};
        ::fstat(fd, &status);
        sizes.push_back(status.st_size);
        if (acknowledge)
            acknowledge();
    });
    try {
        serve(request, output);
    } catch (const ServiceError& error) {
        served.error = error.message();
    }
    std::vector<std::size_t> ends;
    served.events = decodeFrames(readAll(fd), &ends);
    ::close(fd);
    for (const off_t size : sizes) {
        std::size_t frames = 0;
        while (frames < ends.size() && ends[frames] <= std::size_t(size))
            ++frames;
        served.acknowledgedAfter.push_back(frames);
    }
    return served;
}

inline WorkerRequest request(Service service, std::string path = {}) {
    return WorkerRequest::make(service, std::move(path));
}

} // namespace ferrowin::testing

#include <grp.h>
#include <sys/wait.h>

namespace ferrowin::testing {

// Serves the request in a child that has given up root for the unprivileged account 65534, so
// that permissions bind as they do for a user; a test that runs as a user already is one.
inline Served serveAsNobody(const WorkerRequest& request) {
    const int fd = ::memfd_create("worker-events", MFD_CLOEXEC);
    const int errorFd = ::memfd_create("worker-error", MFD_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        WorkerOutput output(fd, [] {});
        try {
            serve(request, output);
        } catch (const ServiceError& error) {
            const auto& message = error.message();
            if (::write(errorFd, message.data(), message.size()) < 0)
                ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the unprivileged child failed");
    Served served;
    served.events = decodeFrames(readAll(fd));
    if (const auto error = readAll(errorFd); !error.empty())
        served.error = error;
    ::close(fd);
    ::close(errorFd);
    return served;
}

} // namespace ferrowin::testing
