#include "Launch/WorkerBootstrap.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Bootstrap/AuthChannel.hpp"
#include "Platform/CodeIdentity/CodeIdentity.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Protocol/CodeHashList.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace ferrowin {
namespace {

// A handshake message keeps the layout of its Mach original: a 24-byte header (bits, size,
// remote port, local port, voucher port, id) and a 16-byte body. The port fields are 0: the
// channel itself is the port.
constexpr std::size_t messageSize = 40;
constexpr std::size_t bodyOffset = 24;
constexpr std::uint32_t requestID = 0x54514150;   // "TQAP"
constexpr std::uint32_t answerID = requestID + 2; // "TQAR"
constexpr std::uint32_t requestBits = 0x1513;
constexpr std::uint32_t answerBits = 0x12;
constexpr std::uint32_t complexBit = 0x80000000u;

using Nonce = std::array<std::uint8_t, 16>;
using Message = std::array<std::uint8_t, messageSize>;

void put32(Message& message, std::size_t offset, std::uint32_t value) {
    std::memcpy(message.data() + offset, &value, sizeof value);
}

std::uint32_t get32(const platform::AuthMessage& message, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, message.bytes.data() + offset, sizeof value);
    return value;
}

Message makeMessage(std::uint32_t bits, std::uint32_t id, const std::uint8_t* body) {
    Message message{};
    put32(message, 0, bits);
    put32(message, 4, messageSize);
    put32(message, 20, id);
    std::memcpy(message.data() + bodyOffset, body, 16);
    return message;
}

// A message counts when it is exactly one handshake message of the expected id, simple, and
// stamped with its sender.
bool counts(const platform::AuthMessage& message, std::uint32_t id) {
    return message.size == messageSize && get32(message, 4) == messageSize &&
           get32(message, 20) == id && (get32(message, 0) & complexBit) == 0 &&
           message.sender.has_value();
}

// A pidfd turns readable once its process has ended, zombies included.
bool hasEnded(int pidfd) {
    pollfd ended{pidfd, POLLIN, 0};
    int ready;
    while ((ready = poll(&ended, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready != 0;
}

[[noreturn]] void fail() {
    throw ServiceError(WorkerBootstrap::bootstrapError);
}

// The slot variable: decimal, an optional sign and digits only, a 32-bit value, and one of the
// inherited-descriptor slots.
std::optional<int> slotFromEnvironment() {
    const char* text = std::getenv(WorkerBootstrap::slotVariable);
    if (!text || !*text)
        return std::nullopt;
    std::string_view digits(text);
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || negative)
        digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    value = negative ? -value : value;
    if (value < INT32_MIN || value > INT32_MAX || !platform::isInheritedSlot(value))
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

struct WorkerBootstrap::Shared {
    std::string requirement;
    platform::UniqueFd port;      // the parent's end
    platform::UniqueFd childPort; // the end lent to the child, until the launch
    mutable std::mutex lock;
    bool closed = false;
    bool started = false;
    bool released = false;
    pid_t child = 0;

    // Gives the channel back exactly once, whoever comes first.
    void release() {
        {
            std::lock_guard guard(lock);
            if (released)
                return;
            released = true;
        }
        port.reset();
        childPort.reset();
    }

    bool isClosed() const {
        std::lock_guard guard(lock);
        return closed;
    }

    bool validate(const platform::PeerCredentials& sender) const {
        pid_t expected;
        {
            std::lock_guard guard(lock);
            expected = closed ? 0 : child;
        }
        if (expected < 1 || expected != sender.pid)
            return false;
        if (!WorkerBootstrap::matches(sender, requirement))
            return false;
        std::lock_guard guard(lock);
        return !closed && child == sender.pid;
    }

    // Answers one genuine request, then ends; also ends when the bootstrap is stopped (noticed
    // within one wait) or when the child has gone.
    static void serve(std::shared_ptr<Shared> self, platform::UniqueFd childPidfd) {
        if (!self->isClosed()) {
            while (!hasEnded(childPidfd.get())) {
                const auto message = platform::receiveAuthMessage(self->port.get(), parentWaitMs);
                if (message && counts(*message, requestID) && self->validate(*message->sender)) {
                    const Message answer =
                        makeMessage(answerBits, answerID, message->bytes.data() + bodyOffset);
                    if (platform::sendAuthMessage(self->port.get(), answer, parentWaitMs))
                        break;
                }
                if (self->isClosed())
                    break;
            }
        }
        {
            std::lock_guard guard(self->lock);
            self->closed = true;
        }
        self->release();
    }
};

WorkerBootstrap::WorkerBootstrap(const std::vector<Data>& hashes)
    : shared_(std::make_shared<Shared>()) {
    shared_->requirement = expression(hashes);
    try {
        auto channel = platform::makeAuthChannel();
        shared_->port = std::move(channel.parent);
        shared_->childPort = std::move(channel.child);
    } catch (const std::exception&) {
        fail();
    }
}

WorkerBootstrap::~WorkerBootstrap() {
    stop();
}

platform::ChildProcess WorkerBootstrap::launch(platform::SpawnRequest process) {
    if (!shared_->childPort)
        fail();
    if (!process.environment)
        process.environment = platform::currentEnvironment();
    // The child's descriptor table is built fresh, so the first slot is always free.
    const int slot = platform::firstInheritedSlot;
    (*process.environment)[slotVariable] = std::to_string(slot);
    process.inherited.push_back({shared_->childPort.get(), slot});

    std::optional<platform::ChildProcess> child;
    try {
        child.emplace(platform::spawn(process));
    } catch (const platform::LaunchError& e) {
        throw ServiceError(e.what());
    }
    shared_->childPort.reset();

    platform::UniqueFd pidfd(fcntl(child->pidfd(), F_DUPFD_CLOEXEC, 0));
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->closed || shared_->started || !pidfd)
            return std::move(*child);
        shared_->started = true;
        shared_->child = child->pid();
    }
    std::thread(&Shared::serve, shared_, std::move(pidfd)).detach();
    return std::move(*child);
}

void WorkerBootstrap::stop() {
    {
        std::lock_guard guard(shared_->lock);
        shared_->closed = true;
        if (shared_->started)
            return;
    }
    shared_->release();
}

bool WorkerBootstrap::validate(const platform::PeerCredentials& sender) const {
    return shared_->validate(sender);
}

std::string WorkerBootstrap::expression(const std::vector<Data>& hashes) {
    if (!validParentHashList(hashes))
        fail();
    std::string text;
    for (const auto& hash : hashes) {
        if (!text.empty())
            text += " or ";
        text += "cdhash H\"" + platform::lowerHex(hash.bytes) + "\"";
    }
    return text;
}

bool WorkerBootstrap::matches(const platform::PeerCredentials& sender,
                              const std::string& requirement) {
    const auto code = platform::processCodeHash(sender.pid);
    const auto parsed = platform::CodeRequirement::parse(requirement);
    return code && parsed && parsed->allows(*code);
}

void WorkerBootstrap::authenticate(const std::vector<Data>& parentHashes, pid_t parentID) {
    const auto slot = slotFromEnvironment();
    if (!slot)
        fail();
    Nonce nonce{};
    try {
        platform::randomBytes(nonce);
    } catch (const std::exception&) {
        fail();
    }
    // From here the slot is ours: it is closed on every path, and no process this helper
    // launches inherits it.
    platform::UniqueFd port(*slot);
    pollfd probe{port.get(), POLLOUT, 0};
    if (fcntl(port.get(), F_SETFD, FD_CLOEXEC) != 0 || !platform::isAuthChannel(port.get()) ||
        poll(&probe, 1, 0) < 0 || (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) ||
        !platform::enableCredentials(port.get()))
        fail();

    const Message request = makeMessage(requestBits, requestID, nonce.data());
    if (!platform::sendAuthMessage(port.get(), request, childSendWaitMs))
        fail();
    const auto answer = platform::receiveAuthMessage(port.get(), childAnswerWaitMs);
    port.reset();
    if (!answer || !counts(*answer, answerID) ||
        std::memcmp(answer->bytes.data() + bodyOffset, nonce.data(), nonce.size()) != 0)
        fail();
    if (answer->sender->pid != parentID || !matches(*answer->sender, expression(parentHashes)) ||
        parentID != getppid())
        fail();
}

} // namespace ferrowin
