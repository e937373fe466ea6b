#pragma once
// SIGTERM, SIGINT and SIGHUP as requests to quit in order: the signals are blocked in every
// thread (block() runs before any thread starts) and read from a signalfd on the event loop.

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace ferrowin {

class TerminationSignals final {
public:
    // Blocks the signals in the calling thread and every thread it starts later.
    static void block();

    // Calls onSignal on the event loop's thread for every signal received.
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    int descriptor_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace ferrowin
