#pragma once
// The events a worker wrote, as tests read them: their kinds, the items of every batch, and the
// frames they came in.

#include "Protocol/Wire.hpp"
#include "Protocol/WorkerEvent.hpp"

#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ferrowin::testing {

struct EventLog {
    std::vector<WorkerEvent> events;

    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            out.emplace_back(json::nameOf(e.kind));
        return out;
    }
    // The same without the keep-alive events, whose number depends on the time taken.
    std::vector<std::string> kindsBesideProgress() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.kind != EventKind::progress)
                out.emplace_back(json::nameOf(e.kind));
        return out;
    }
    // Every item of every "batch", in order.
    std::vector<FileItem> items() const {
        std::vector<FileItem> out;
        for (const auto& e : events)
            if (e.kind == EventKind::batch)
                out.insert(out.end(), e.items->begin(), e.items->end());
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& item : items())
            out.push_back(item->name);
        return out;
    }
    std::optional<FileItem> item(const std::string& path) const {
        for (const auto& item : items())
            if (item->path == path)
                return item;
        return std::nullopt;
    }
};

// The events of newline-terminated frames; `ends` receives the offset after each frame.
inline std::vector<WorkerEvent> decodeFrames(const std::string& text,
                                             std::vector<std::size_t>* ends = nullptr) {
    std::vector<WorkerEvent> events;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos)
            throw std::runtime_error("unterminated frame");
        events.push_back(Wire::decode<WorkerEvent>(
            std::string_view(text).substr(start, end - start), Wire::maxFrame));
        if (ends)
            ends->push_back(end + 1);
        start = end + 1;
    }
    return events;
}

// Everything in a file from its start.
inline std::string readAll(int fd) {
    std::string text;
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0)
            return text;
        text.append(buffer, std::size_t(n));
        offset += n;
    }
}

} // namespace ferrowin::testing
