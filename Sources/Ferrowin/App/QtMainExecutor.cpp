#include "App/QtMainExecutor.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace ferrowin {

QtMainExecutor::QtMainExecutor() : receiver_(new QObject(QCoreApplication::instance())) {}

QtMainExecutor::~QtMainExecutor() {
    close();
}

void QtMainExecutor::close() {
    // Coroutine frames still queued need this context while they are destroyed.
    shutdown();
    delete receiver_.data();
    // The queued work went with the receiver: none of it is waiting to run any more.
    pending_ = 0;
}

void QtMainExecutor::post(Work work) {
    QObject* receiver = receiver_.data();
    if (!receiver)
        return;
    ++pending_;
    QMetaObject::invokeMethod(
        receiver,
        [this, work = std::move(work)] {
            --pending_;
            work();
        },
        Qt::QueuedConnection);
}

} // namespace ferrowin
