#pragma once
// The runtime's main executor on Qt's event loop: posted work runs on the GUI thread, in order,
// as queued calls of one object that lives there. Work posted after that object is gone (the
// application is ending) is dropped.

#include "Runtime/MainExecutor.hpp"

#include <QObject>
#include <QPointer>

#include <atomic>

namespace ferrowin {

class QtMainExecutor final : public MainExecutor {
public:
    // Must be created on the GUI thread, after the application object.
    QtMainExecutor();
    ~QtMainExecutor() override;

    // Drops the work still queued and all work posted later, while the executor itself stays
    // valid: contexts torn down after this may still post to it.
    void close();

    void post(Work work) override;
    // Posted work not yet run; tests run the event loop until it reaches zero.
    std::size_t pending() const noexcept { return pending_.load(); }

private:
    QPointer<QObject> receiver_;
    std::atomic<std::size_t> pending_{0};
};

} // namespace ferrowin
