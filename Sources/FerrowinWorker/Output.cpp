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
    writeFrame(fd_, Wire::encode(event, Wire::maxFrame));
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
