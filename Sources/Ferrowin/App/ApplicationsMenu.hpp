#pragma once
// The Open With submenu of a browser window's context menu: made with one disabled placeholder,
// then filled from a worker's "applications" answer (the applications that open every selected
// item, the default first), always ending with "Other…". Only the newest lookup may change a
// menu; a new lookup cancels the one before it, its worker request by id.

#include "Model/Job.hpp"
#include "Operations/TransferBackend.hpp"
#include "Runtime/Task.hpp"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QWidget;

namespace ferrowin {

class ApplicationsMenu : public std::enable_shared_from_this<ApplicationsMenu> {
public:
    // `openWith` runs the window's Open With with the chosen application's path, `otherApp`
    // its Other….
    ApplicationsMenu(asio::any_io_executor main, std::shared_ptr<WorkerGateway> client,
                     std::function<void(const std::string&)> openWith,
                     std::function<void()> otherApp);
    ~ApplicationsMenu();

    // The "Open With" submenu holding the disabled "Finding applications…".
    static QMenu* make(QWidget* parent);
    // Asks a worker for the applications of `paths` (for the selection's item `anchor`) and
    // fills the menu from the answer; without paths the menu offers "Other…" alone at once.
    void populate(QMenu* menu, const std::optional<std::vector<std::string>>& paths,
                  const std::string& anchor);
    // Replaces the menu's items: one per application (`source` its name, `destination` its
    // path; " (Default)" after the preferred one), a separator, then "Other…".
    void finish(QMenu* menu, const std::vector<FilePair>& applications,
                const std::optional<std::string>& preferred);

private:
    Awaitable<void> lookUp(std::optional<Uuid> previous, WorkerRequest request,
                           QPointer<QMenu> menu);
    bool current(const Uuid& id) const { return request_ && *request_ == id; }

    asio::any_io_executor main_;
    std::shared_ptr<WorkerGateway> client_;
    std::function<void(const std::string&)> openWith_;
    std::function<void()> otherApp_;
    Task task_;
    std::optional<Uuid> request_;
};

} // namespace ferrowin
