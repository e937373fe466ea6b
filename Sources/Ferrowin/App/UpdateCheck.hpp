#pragma once
// The application's update check: its notifications, made once the state store has given the
// saved state, and the feed they ask, the product web site fetched on the background executor
// unless another fetch is given. Stopping it at quitting also ends a fetch under way. Main
// thread only; before it is prepared every request does nothing.

#include "App/UpdateNotifications.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ferrowin {

class UpdateCheck {
public:
    // `fetch`, `noticeAllowed` and `version` may be unset: the web site, the application being
    // active, this build's version.
    UpdateCheck(asio::any_io_executor main, asio::any_io_executor background, Clock& clock,
                std::function<Awaitable<ReleaseVersion>()> fetch,
                std::function<bool()> noticeAllowed, std::optional<std::string> version);
    ~UpdateCheck();
    UpdateCheck(const UpdateCheck&) = delete;
    UpdateCheck& operator=(const UpdateCheck&) = delete;

    // A notice goes on the window `availableWindow` answers, if any.
    void prepare(std::shared_ptr<StateStore> store, UpdateCheckState state, bool automaticChecks,
                 std::function<QWidget*()> availableWindow);
    void start();
    void stop();
    void check(bool manually);
    void setAutomaticChecksEnabled(bool enabled);
    // Completes once the saves asked for so far have ended.
    Awaitable<void> saved() const;

private:
    asio::any_io_executor main_;
    asio::any_io_executor background_;
    Clock& clock_;
    std::function<Awaitable<ReleaseVersion>()> fetch_;
    std::function<bool()> noticeAllowed_;
    std::optional<std::string> version_;
    std::shared_ptr<UpdateNotifications> notifications_;
    std::shared_ptr<std::atomic<bool>> fetchStopped_ = std::make_shared<std::atomic<bool>>();
};

} // namespace ferrowin
