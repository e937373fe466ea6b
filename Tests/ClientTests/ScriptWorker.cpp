// A helper for tests of the worker client: it authenticates its parent like every helper, reads
// its request, and then follows the script named by the request's path. The script is a JSON
// object whose members name services (or "*" for any other) and hold lists of steps:
//   {"send": EVENT, "count": N}   write the event as a frame, N times (default 1)
//   {"raw": TEXT}                 write the text as it stands
//   {"fill": N}                   write N bytes "x" without a newline
//   {"frameOfBytes": N}           write a "warning" event whose JSON text is N bytes, and "\n"
//   {"read": "line"}              read one line of input and log it
//   {"waitFor": PATH}             wait until the file exists
//   {"whenStopped": [EVENT…]}     have a child outside the process group write the events once
//                                 this helper is stopped (SIGSTOP), and go on
//   {"ignore": "SIGUSR1"}         survive the orderly stop request
//   {"spawn": "sleeper"}          start a child that waits in this process group
//   {"allocate": N}               touch N bytes of memory
//   {"hold": true}                wait until a signal ends the process
//   {"fault": "use-after-free"}   read freed memory, which the sanitizers report
// Steps under "beforeRequest" run after the first bytes of the request, which name the script,
// and before the rest of it is read. Everything the helper does is logged, one line each, to
// the script's path followed by ".log".
#include "Launch/WorkerParentIdentity.hpp"

#include <simdjson.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

namespace {

int logFile = -1;

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(3);
        bytes.remove_prefix(std::size_t(n));
    }
}

void log(std::string_view line) {
    if (logFile >= 0)
        writeAll(logFile, std::string(line) + "\n");
}

// Bytes as a JSON string, so that a logged line shows exactly what was read.
std::string escaped(std::string_view bytes) {
    std::string out = "\"";
    for (const unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

class Input {
public:
    // Reads until at least `bytes` bytes or a newline are waiting; what is waiting.
    std::string_view peek(std::size_t bytes) {
        while (pending_.size() < bytes && pending_.find('\n') == std::string::npos) {
            char buffer[4096];
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending_.append(buffer, std::size_t(n));
        }
        return pending_;
    }

    // One line with its newline; what is left when input ends first.
    std::string line() {
        for (;;) {
            if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
                std::string line = pending_.substr(0, newline + 1);
                pending_.erase(0, newline + 1);
                return line;
            }
            char buffer[65536];
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::exchange(pending_, {});
            pending_.append(buffer, std::size_t(n));
        }
    }

private:
    std::string pending_;
};

std::string sized(std::size_t bytes) {
    const std::string head = "{\"version\":1,\"kind\":\"warning\",\"message\":\"";
    const std::string tail = "\"}";
    if (bytes < head.size() + tail.size())
        _exit(4);
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail + "\n";
}

bool stopped(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    const std::string_view stat(buffer, std::size_t(n));
    const auto close = stat.rfind(')');
    return close != std::string_view::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

void waitFor(const std::string& path) {
    for (int i = 0; i < 60000 && ::access(path.c_str(), F_OK) != 0; ++i)
        usleep(1000);
}

void hold() {
    for (;;)
        pause();
}

// Reads a heap byte after it was freed, through a pointer the compiler cannot follow.
[[gnu::noinline]] int useAfterFree(std::size_t size) {
    char* bytes = new char[size]();
    char* volatile kept = bytes;
    delete[] bytes;
    return kept[size / 2];
}

void run(simdjson::dom::element step, Input& input) {
    std::int64_t count = 1;
    if (step["count"].get(count) != simdjson::SUCCESS)
        count = 1;
    simdjson::dom::element value;
    std::string_view text;
    std::uint64_t number = 0;
    if (step["send"].get(value) == simdjson::SUCCESS) {
        const std::string frame = simdjson::minify(value) + "\n";
        std::string_view kind;
        if (value["kind"].get(kind) != simdjson::SUCCESS)
            kind = "?";
        log("send " + std::string(kind) + (count > 1 ? " x" + std::to_string(count) : ""));
        for (std::int64_t i = 0; i < count; ++i)
            writeAll(1, frame);
    } else if (step["raw"].get(text) == simdjson::SUCCESS) {
        writeAll(1, text);
    } else if (step["fill"].get(number) == simdjson::SUCCESS) {
        writeAll(1, std::string(number, 'x'));
    } else if (step["frameOfBytes"].get(number) == simdjson::SUCCESS) {
        writeAll(1, sized(number));
    } else if (step["read"].get(text) == simdjson::SUCCESS) {
        log("read " + escaped(input.line()));
    } else if (step["waitFor"].get(text) == simdjson::SUCCESS) {
        waitFor(std::string(text));
        log("found " + std::string(text));
    } else if (step["whenStopped"].get(value) == simdjson::SUCCESS) {
        std::string frames;
        simdjson::dom::array events;
        if (value.get(events) == simdjson::SUCCESS)
            for (simdjson::dom::element event : events)
                frames += simdjson::minify(event) + "\n";
        const pid_t helper = getpid();
        int left[2];
        if (pipe(left) != 0)
            _exit(5);
        if (fork() == 0) {
            setpgid(0, 0); // outside the group, so the pause does not stop it too
            writeAll(left[1], "x");
            for (int i = 0; i < 60000 && !stopped(helper); ++i)
                usleep(1000);
            writeAll(1, frames);
            log("sent while stopped");
            _exit(0);
        }
        char byte;
        while (::read(left[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(left[0]);
        ::close(left[1]);
        log("waiting outside the group");
    } else if (step["fault"].get(text) == simdjson::SUCCESS) {
        log("fault " + std::string(text));
        if (useAfterFree(16) == 0x7f)
            log("unreachable");
    } else if (step["ignore"].get(text) == simdjson::SUCCESS) {
        signal(SIGUSR1, SIG_IGN);
        log("ignoring SIGUSR1");
    } else if (step["spawn"].get(text) == simdjson::SUCCESS) {
        const pid_t child = fork();
        if (child == 0) {
            signal(SIGUSR1, SIG_DFL);
            alarm(600); // only its group's kill ends it in a test; this ends a stray one
            hold();
        }
        log("grandchild " + std::to_string(child));
    } else if (step["allocate"].get(number) == simdjson::SUCCESS) {
        void* memory =
            mmap(nullptr, number, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            _exit(5);
        std::memset(memory, 1, number);
        log("allocated " + std::to_string(number));
    } else if (step["exit"].get(number) == simdjson::SUCCESS) {
        log("exiting " + std::to_string(number));
        _exit(int(number));
    } else if (step["hold"].get(value) == simdjson::SUCCESS) {
        log("holding");
        hold();
    } else {
        log("unknown step " + simdjson::minify(step));
        _exit(6);
    }
}

} // namespace

// The request's path from its first bytes: the path is its fourth member, before any payload.
std::string scriptPathOf(std::string_view prefix) {
    const std::string_view key = "\"path\":\"";
    const auto at = prefix.find(key);
    if (at == std::string_view::npos)
        _exit(2);
    std::string path;
    for (std::size_t i = at + key.size(); i < prefix.size() && prefix[i] != '"'; ++i) {
        if (prefix[i] == '\\' && i + 1 < prefix.size())
            ++i;
        path += prefix[i];
    }
    return path;
}

void runSteps(simdjson::dom::element script, std::string_view name, Input& input) {
    simdjson::dom::array steps;
    if (script[name].get(steps) != simdjson::SUCCESS)
        return;
    for (simdjson::dom::element step : steps)
        run(step, input);
}

int main() {
    try {
        ferrowin::WorkerParentIdentity::authenticate();
    } catch (const std::exception& e) {
        writeAll(2, std::string("Ferrowin worker launch refused: ") + e.what() + "\n");
        return 77;
    }
    setpgid(0, 0);
    // A test run that is killed leaves no helper behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);

    Input input;
    const std::string scriptPath = scriptPathOf(input.peek(4096));
    logFile =
        ::open((scriptPath + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    log("pid " + std::to_string(getpid()) + " group " + std::to_string(getpgrp()));
    simdjson::dom::parser scriptParser;
    simdjson::dom::element script;
    if (scriptParser.load(scriptPath).get(script) != simdjson::SUCCESS)
        return 2;
    runSteps(script, "beforeRequest", input);

    const std::string request = input.line();
    simdjson::dom::parser parser;
    simdjson::dom::element parsed;
    std::string_view service;
    if (parser.parse(request).get(parsed) != simdjson::SUCCESS ||
        parsed["service"].get(service) != simdjson::SUCCESS)
        return 2;
    const std::string serviceName(service);
    log("service " + serviceName + " request " + escaped(request));
    runSteps(script, script[serviceName].error() == simdjson::SUCCESS ? serviceName : "*", input);
    log("done");
    return 0;
}
