#include "FerrowinWorker/Output.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/WriteAll.hpp"
#include "Protocol/Wire.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ferrowin {

namespace {

void writeFrame(int fd, const std::string& frame) {
    if (const int error = platform::writeAll(fd, frame))
        throw ServiceError(std::strerror(error));
}

} // namespace

void WorkerOutput::output(const WorkerEvent& event) {
    settle();
    std::string frame;
    try {
        frame = Wire::encode(event, Wire::maxFrame);
    } catch (const ServiceError& error) {
        if (error.message() != Wire::frameTooLarge || !endsJobWithResults(event))
            throw;
        return outputResultsAhead(event);
    }
    writeFrame(fd_, frame);
}

bool WorkerOutput::endsJobWithResults(const WorkerEvent& event) {
    return (event.kind == EventKind::completed || event.kind == EventKind::cancelled) &&
           event.job && !event.job->results.empty();
}

// A final record too large for one frame: its results go first, in order, in "progress" events
// of their own, and the record follows without them. Its other fields were proven to fit before
// the job ran.
void WorkerOutput::outputResultsAhead(WorkerEvent event) {
    writeResults(std::move(event.job->results));
    event.job->results.clear();
    writeFrame(fd_, Wire::encode(event, Wire::maxFrame));
}

void WorkerOutput::writeResults(std::vector<FilePair> results) {
    WorkerEvent ahead(EventKind::progress);
    ahead.pairs = std::move(results);
    std::string frame;
    try {
        frame = Wire::encode(ahead, Wire::maxFrame);
    } catch (const ServiceError& error) {
        if (error.message() != Wire::frameTooLarge || ahead.pairs->size() < 2)
            throw;
        auto& first = *ahead.pairs;
        const auto middle = first.begin() + std::ptrdiff_t(first.size() / 2);
        std::vector<FilePair> second(std::make_move_iterator(middle),
                                     std::make_move_iterator(first.end()));
        first.erase(middle, first.end());
        writeResults(std::move(first));
        return writeResults(std::move(second));
    }
    writeFrame(fd_, frame);
}

void WorkerOutput::batchOutput(std::vector<FileItem> items) {
    writeBatch(std::move(items), {});
    settle();
}

void WorkerOutput::batchOutputAhead(std::vector<FileItem> items,
                                    const std::function<void()>& check) {
    writeBatch(std::move(items), check);
}

void WorkerOutput::settle() {
    if (!acknowledgementPending_)
        return;
    // Cleared first: an acknowledgement that fails is not waited for again.
    acknowledgementPending_ = false;
    acknowledge_();
}

// Leaves the last frame's acknowledgement pending.
void WorkerOutput::writeBatch(std::vector<FileItem> items, const std::function<void()>& check) {
    std::string frame;
    try {
        frame = Wire::encode(WorkerEvent(EventKind::batch, items), Wire::maxFrame);
    } catch (const ServiceError& error) {
        // Names and link targets made of escaped bytes can grow a batch past the limit:
        // halves go on their own, down to a single item, which is then the error.
        if (error.message() != Wire::frameTooLarge || items.size() < 2)
            throw;
        const auto middle = items.begin() + std::ptrdiff_t(items.size() / 2);
        std::vector<FileItem> second(middle, items.end());
        items.erase(middle, items.end());
        writeBatch(std::move(items), check);
        return writeBatch(std::move(second), check);
    }
    settle();
    if (check)
        check();
    writeFrame(fd_, frame);
    acknowledgementPending_ = true;
}

void WorkerOutput::acknowledgedOutput(const WorkerEvent& event) {
    output(event);
    acknowledge_();
}

void WorkerOutput::progress() {
    output(WorkerEvent::progress());
}

} // namespace ferrowin
