#pragma once
// The application's side of the daily update check: when to ask the feed, and the notice the
// answer becomes, a window-modal alert on a browser window. Automatic checks are quiet (only a
// new version the user has not skipped is shown); a check the user asked for always ends with a
// notice. The last attempt and the skipped version are kept in the state store.

#include "Operations/AppUpdates.hpp"
#include "Operations/StateStore.hpp"
#include "Runtime/Clock.hpp"
#include "Runtime/Task.hpp"

#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace ferrowin {

class UpdateNotifications : public std::enable_shared_from_this<UpdateNotifications> {
public:
    // The running version of this build.
    static std::optional<std::string> bundleVersion();

    struct Hooks {
        // Asks the feed for the latest published version; any error means no version.
        std::function<Awaitable<ReleaseVersion>()> fetch;
        // The window a notice goes on, if any.
        std::function<QWidget*()> availableWindow;
        // Whether a notice may be shown now; the application being active when unset.
        std::function<bool()> canPresent;
        // Opens the download page; false on failure. The desktop's browser when unset.
        std::function<bool(const std::string&)> openURL;
    };

    UpdateNotifications(asio::any_io_executor main, Clock& clock, std::shared_ptr<StateStore> store,
                        UpdateCheckState state, bool automaticChecksEnabled,
                        std::optional<std::string> currentVersion, Hooks hooks);
    ~UpdateNotifications();

    void start();
    // No check starts afterwards; a notice on screen is dismissed.
    void stop();
    void setAutomaticChecksEnabled(bool enabled);
    void check(bool manually);
    // Completes once the saves asked for so far have ended.
    Awaitable<void> saved() const;

private:
    bool checking() const noexcept { return static_cast<bool>(checkTask_) && !checkTask_.isDone(); }
    Awaitable<void> runCheck();
    bool mayPresent(QWidget* window) const;
    void present(const std::optional<ReleaseVersion>& latest, QWidget* window);
    void answered(int response, const ReleaseVersion& latest, QWidget* window);
    void dismiss();
    void save();
    Task startTask(std::function<Awaitable<void>()> body);

    asio::any_io_executor main_;
    Clock& clock_;
    std::shared_ptr<StateStore> store_;
    std::optional<ReleaseVersion> currentVersion_;
    Hooks hooks_;
    Task checkTask_;
    Task scheduleTask_;
    Task saveTask_;
    bool manuallyRequested_ = false;
    bool stopped_ = false;
    bool automaticChecksEnabled_;
    UpdateCheckState state_;
    QPointer<QMessageBox> alert_;
};

} // namespace ferrowin
