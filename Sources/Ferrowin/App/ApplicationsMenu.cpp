/*
 * Fills a menu with the applications a worker finds for a set of paths, and hands over the one the
 * user picks. populate() records the new request's id in request_ and starts lookUp(), which
 * cancels the previous request, sends the new one and passes each "applications" event to
 * finish(). Since lookups overlap while they wait, lookUp() compares its id with request_ before
 * it changes the menu or clears the field. Without paths, no lookup starts and finish() runs at
 * once.
 */
#include "App/ApplicationsMenu.hpp"

#include "Model/Localization.hpp"

#include <QAction>
#include <QMenu>

namespace ferrowin {

ApplicationsMenu::ApplicationsMenu(asio::any_io_executor main,
                                   std::shared_ptr<WorkerGateway> client)
    : main_(std::move(main)), client_(std::move(client)) {}

ApplicationsMenu::~ApplicationsMenu() = default;

QMenu* ApplicationsMenu::make(QWidget* parent) {
    auto* menu = new QMenu(QString::fromStdString(L("Open With")), parent);
    menu->setObjectName("openWith");
    menu->addAction(QString::fromStdString(L("Finding applications…")))->setEnabled(false);
    return menu;
}

void ApplicationsMenu::populate(QMenu* menu, const std::optional<std::vector<std::string>>& paths,
                                const std::string& anchor) {
    task_ = Task();
    // The old id is kept before request_ is cleared, because the worker still has to be told to
    // stop that request. The new id is stored before its task starts, so the task finds itself
    // current.
    const auto previous = request_;
    request_.reset();
    if (paths && !paths->empty()) {
        auto request = WorkerRequest::make(Service::applications, anchor);
        request.paths = *paths;
        request_ = request.id;
        task_ = Task::start(main_,
                            [weak = weak_from_this(), previous, request,
                             menu = QPointer<QMenu>(menu)]() -> Awaitable<void> {
                                auto self = weak.lock();
                                if (self)
                                    co_await self->lookUp(previous, request, menu);
                            });
        return;
    }
    // No new lookup will run here to cancel the old request, so a detached task does it. It holds
    // the client and the id by value and needs nothing from this object.
    if (previous)
        Task::detach(main_, [client = client_, id = *previous]() -> Awaitable<void> {
            co_await client->cancel(id);
        });
    finish(menu, {}, std::nullopt);
}

Awaitable<void> ApplicationsMenu::lookUp(std::optional<Uuid> previous, WorkerRequest request,
                                         QPointer<QMenu> menu) {
    auto self = shared_from_this();
    const Uuid id = request.id;
    bool failed = false;
    try {
        if (previous)
            co_await client_->cancel(*previous);
        if (co_await cancellationRequested())
            co_return;
        auto stream = co_await client_->start(std::move(request));
        while (auto event = co_await stream.next()) {
            if (event->kind != EventKind::applications)
                continue;
            if (co_await cancellationRequested())
                co_return;
            // The menu may have been deleted during a wait, which leaves the QPointer null. An
            // answer without pairs gives an empty list, so "Other…" stands alone.
            if (current(id) && menu)
                finish(menu, event->pairs.value_or(std::vector<FilePair>{}), event->message);
        }
    } catch (...) {
        // Only a flag is set here, because the check further down awaits and C++ allows no
        // co_await inside a handler.
        failed = true;
    }
    // A lookup replaced by a newer one touches neither the menu nor the newer one's fields.
    if (!current(id))
        co_return;
    if (failed && menu && !(co_await cancellationRequested()))
        finish(menu, {}, std::nullopt);
    request_.reset();
}

void ApplicationsMenu::finish(QMenu* menu, const std::vector<FilePair>& applications,
                              const std::optional<std::string>& preferred) {
    menu->clear();
    for (const auto& application : applications) {
        std::string title = application.source;
        // The default is recognised by path, not by name: of two applications both called
        // "Editor", only the one at the preferred path gets the suffix.
        if (preferred && *preferred == application.destination)
            title += L(" (Default)");
        auto* item = menu->addAction(QString::fromStdString(title));
        item->setObjectName("openWith:");
        item->setData(QString::fromStdString(application.destination));
        QObject::connect(item, &QAction::triggered, menu,
                         [weak = weak_from_this(), path = application.destination] {
                             if (auto self = weak.lock(); self && self->openWith)
                                 self->openWith(path);
                         });
    }
    if (!applications.empty())
        menu->addSeparator();
    auto* other = menu->addAction(QString::fromStdString(L("Other…")));
    other->setObjectName("otherApp:");
    QObject::connect(other, &QAction::triggered, menu, [weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->otherApp)
            self->otherApp();
    });
}

} // namespace ferrowin
