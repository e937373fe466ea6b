#include "Output.hpp"

#include "Model/ServiceError.hpp"
#include "Protocol/Wire.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ferrowin {

void WorkerOutput::output(const WorkerEvent& event) {
    const std::string frame = Wire::encode(event, Wire::maxFrame);
    std::size_t written = 0;
    while (written < frame.size()) {
        const ssize_t n = ::write(fd_, frame.data() + written, frame.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw ServiceError(std::strerror(errno));
        written += std::size_t(n);
    }
}

void WorkerOutput::batchOutput(std::vector<FileItem> items) {
    output(WorkerEvent("batch", std::move(items)));
    acknowledge_();
}

} // namespace ferrowin
