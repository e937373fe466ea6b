/*
 * Ties the update notices to a concrete fetch and to the application's quitting. prepare builds
 * the notifications from the constructor's values and the saved state; until then notifications_
 * is null and the forwarding methods fall through. The default fetch and stop share one atomic
 * flag, through which stop reaches a download already running on the other executor.
 */
#include "App/UpdateCheck.hpp"

#include "Runtime/RunOn.hpp"

namespace ferrowin {
namespace {

// The shared pointer is taken by value, so the flag lives as long as the fetch, even past its
// UpdateCheck.
Awaitable<ReleaseVersion> fetchLatestVersion(std::shared_ptr<std::atomic<bool>> stopped) {
    co_return UpdateFeed::latestVersion([stopped] {
        if (*stopped)
            throwCancelled();
    });
}

} // namespace

UpdateCheck::UpdateCheck(asio::any_io_executor main, asio::any_io_executor background, Clock& clock,
                         std::function<Awaitable<ReleaseVersion>()> fetch,
                         std::function<bool()> noticeAllowed, std::optional<std::string> version)
    : main_(std::move(main)), background_(std::move(background)), clock_(clock),
      fetch_(std::move(fetch)), noticeAllowed_(std::move(noticeAllowed)),
      version_(std::move(version)) {}

UpdateCheck::~UpdateCheck() {
    stop();
}

void UpdateCheck::prepare(std::shared_ptr<StateStore> store, UpdateCheckState state,
                          bool automaticChecks, std::function<QWidget*()> availableWindow) {
    UpdateNotifications::Hooks hooks;
    hooks.fetch = fetch_;
    if (!hooks.fetch)
        // libcurl blocks: the fetch runs on the background executor, and quitting stops it.
        hooks.fetch = [background = background_,
                       stop = fetchStopped_]() -> Awaitable<ReleaseVersion> {
            co_return co_await runOn(background, fetchLatestVersion(stop));
        };
    hooks.canPresent = noticeAllowed_;
    hooks.availableWindow = std::move(availableWindow);
    notifications_ = std::make_shared<UpdateNotifications>(
        main_, clock_, std::move(store), std::move(state), automaticChecks,
        version_ ? version_ : UpdateNotifications::bundleVersion(), std::move(hooks));
}

void UpdateCheck::start() {
    if (notifications_)
        notifications_->start();
}

// The destructor calls this again after an explicit stop. The flag is not reset, so the default
// fetch stays cancelled from here on.
void UpdateCheck::stop() {
    *fetchStopped_ = true;
    if (notifications_)
        notifications_->stop();
}

void UpdateCheck::check(bool manually) {
    if (notifications_)
        notifications_->check(manually);
}

void UpdateCheck::setAutomaticChecksEnabled(bool enabled) {
    if (notifications_)
        notifications_->setAutomaticChecksEnabled(enabled);
}

// Without notifications no save was asked for, so this completes at once.
Awaitable<void> UpdateCheck::saved() const {
    if (notifications_)
        co_await notifications_->saved();
}

} // namespace ferrowin
