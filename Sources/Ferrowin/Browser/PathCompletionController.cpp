/*
 * Turns the text typed in a location bar into a directory listing and offers the subfolders that
 * continue it. complete() drops the previous attempt, splits the path and starts a task;
 * completion() wraps run(), which filters the streamed items and hands the matches to present()
 * for a signal, an insertion or a menu. An attempt carries the generation current at its start,
 * and cancel() draws a new one, so work that resumes later can tell it is stale. The alive token
 * has to be tested before generation_, because the controller itself may be gone by then.
 */
#include "Browser/PathCompletionController.hpp"

#include "Model/Localization.hpp"
#include "Text/Collation.hpp"

#include <QApplication>
#include <QMenu>

#include <algorithm>

namespace ferrowin {

PathCompletionController::PathCompletionController(std::shared_ptr<WorkerClient> client,
                                                   LocationBar* bar, MainThread main)
    : client_(std::move(client)), bar_(bar), main_(std::move(main)) {
    // The connection lasts as long as the bar, which may outlive the controller, so the token
    // guards the use of this.
    AliveToken alive = alive_.token();
    QObject::connect(bar, &LocationBar::completionInvalidated, bar, [this, alive] {
        if (!alive.expired())
            cancel();
    });
}

PathCompletionController::~PathCompletionController() {
    cancel();
}

void PathCompletionController::cancel() {
    generation_ = Uuid::random();
    task_ = {};
    deadline_ = {};
    if (menu_) {
        QMenu* menu = menu_;
        // Emptied before close(), so running() no longer counts this menu while its hide handler
        // runs.
        menu_ = nullptr;
        menu->close();
        menu->deleteLater();
    }
    if (requestID_) {
        const Uuid id = *requestID_;
        requestID_.reset();
        // The detached task holds only the client and the id, not this, so the worker is still
        // told to stop when the destructor makes this call.
        if (auto client = client_)
            Task::detach(main_.executor,
                         [client, id]() -> Awaitable<void> { co_await client->cancel(id); });
    }
}

void PathCompletionController::complete(const std::string& text, const std::string& base) {
    cancel();
    if (!bar_ || !bar_->fieldVisible() || !client_)
        return;
    const std::string resolved = Location::resolve(text, base).folderPath();
    std::string folder = resolved, prefix;
    // Splits at the last slash: "/home/us" lists "/home" for names starting with "us", and "/us"
    // lists "/" itself. Text ending in a slash lists that folder with an empty prefix, which
    // matches each subfolder.
    if (text.empty() || text.back() != '/') {
        const auto slash = resolved.rfind('/');
        folder = slash == 0 ? "/" : resolved.substr(0, slash);
        prefix = resolved.substr(slash + 1);
    }
    auto request = WorkerRequest::make(Service::directory, folder);
    requestID_ = request.id;
    input_ = text;
    const Uuid generation = generation_;
    AliveToken alive = alive_.token();
    deadline_ = afterDelay(main_, deadlineSeconds, alive, [this, generation] {
        // A timer left from an earlier attempt must not cancel a newer one.
        if (generation_ == generation)
            cancel();
    });
    task_ = Task::start(main_.executor, [this, alive, generation, request = std::move(request),
                                         prefix = std::move(prefix)] {
        return completion(alive, generation, request, prefix);
    });
}

Awaitable<void> PathCompletionController::completion(AliveToken alive, Uuid generation,
                                                     WorkerRequest request, std::string prefix) {
    try {
        co_await run(generation, std::move(request), std::move(prefix));
    } catch (...) {
        // Every failure ends the completion silently.
    }
    // A newer attempt has stored its own request, task and deadline in these fields, so a stale
    // one leaves them alone.
    if (alive.expired() || generation_ != generation)
        co_return;
    requestID_.reset();
    task_ = {};
    deadline_ = {};
}

Awaitable<void> PathCompletionController::run(Uuid generation, WorkerRequest request,
                                              std::string prefix) {
    AliveToken alive = alive_.token();
    auto client = client_;
    const Uuid id = request.id;
    auto stream = co_await client->start(std::move(request));
    std::vector<Match> matches;
    for (;;) {
        auto event = co_await stream.next();
        if (alive.expired() || generation_ != generation)
            co_return;
        if (!event)
            break;
        if (event->kind == EventKind::error)
            co_return;
        for (const auto& item : event->items.value_or(std::vector<FileItem>{})) {
            if (!item->isDirectory || !item->name.starts_with(prefix))
                continue;
            matches.push_back({item->name, item->path});
            // Collects one match beyond the limit: the 31st is never shown, but proves that there
            // are more and ends the listing early.
            if (matches.size() > menuLimit)
                break;
        }
        if (matches.size() > menuLimit) {
            co_await client->cancel(id);
            break;
        }
        if (event->kind == EventKind::batch)
            co_await client->acknowledge(id);
    }
    if (alive.expired() || generation_ != generation)
        co_return;
    present(generation, std::move(matches));
}

// The added slash makes the next Tab list the inserted folder's contents. Callers check bar_
// first.
void PathCompletionController::insert(const std::string& path) {
    const QString text = qs(path + "/");
    bar_->field()->setText(text);
    bar_->field()->setCursorPosition(int(text.size()));
}

void PathCompletionController::present(Uuid generation, std::vector<Match> matches) {
    if (generation_ != generation || !bar_ || !bar_->fieldVisible() ||
        bar_->field()->text().toStdString() != input_)
        return;
    // Left running, the deadline would call cancel() and close the open menu.
    deadline_ = {};
    if (matches.empty()) {
        emit noMatch();
        return;
    }
    if (matches.size() == 1) {
        insert(matches.front().path);
        return;
    }
    const bool more = matches.size() > menuLimit;
    if (more)
        matches.resize(menuLimit);
    // Sorting follows the cut, so the menu holds the first 30 matches received, not the first 30
    // by name.
    std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        return text::localizedStandardCompare(a.name, b.name) < 0;
    });
    // The field's own popup: the focus it takes is no end of editing, which would cancel it.
    auto* menu = new QMenu(bar_->field());
    menu->setObjectName("completionMenu");
    for (const auto& match : matches) {
        const std::string path = match.path;
        auto* item = addClosureItem(*menu, match.name, [this, path] { chosen(path); });
        item->setData(qs(path));
        item->setIcon(symbolIcon("folder"));
    }
    if (more) {
        menu->addSeparator();
        auto* note = menu->addAction(qs(L("More matches — type more of the name")));
        note->setEnabled(false);
    }
    menu_ = menu;
    AliveToken alive = alive_.token();
    QObject::connect(menu, &QMenu::aboutToHide, menu, [this, alive, generation, menu] {
        if (alive.expired())
            return;
        // Deletion is deferred because QMenu hides before it triggers the chosen action, whose
        // handler still needs the menu's items.
        menu->deleteLater();
        if (generation_ == generation)
            menu_ = nullptr;
    });
    menu->popup(bar_->mapToGlobal(QPoint(0, bar_->height())));
}

void PathCompletionController::chosen(const std::string& path) {
    if (!bar_ || !bar_->fieldVisible() || bar_->field()->text().toStdString() != input_)
        return;
    insert(path);
}

} // namespace ferrowin
