/*
 * Decides when to ask for the latest release and turns the answer into a message box. A schedule
 * loop calls check, which records the attempt and starts runCheck; that fetches, decides whether
 * there is something to show, then waits for a suitable window and calls present. The button
 * clicked comes back through answered, which may open the web site or save a skipped version.
 * manuallyRequested_ carries the user's wish across these steps, alert_ holds the notice on
 * screen, and stopped_ ends it for good.
 */
#include "App/UpdateNotifications.hpp"

#include "Model/ApplicationIdentifier.hpp"
#include "Model/Localization.hpp"
#include "Platform/Log/SystemLog.hpp"
#include "Services/FileOpening.hpp"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

namespace ferrowin {
namespace {

const platform::Logger logger(applicationIdentifier, "updates");

// The loop wakes hourly, but a wake-up is just a question: check returns unless the saved state
// says that a check is due.
constexpr auto firstWakeUp = std::chrono::seconds(5);
constexpr auto wakeUpInterval = std::chrono::seconds(3600);
constexpr auto presentationRetry = std::chrono::seconds(1);
// Stands for a notice closed without one of its buttons; answered does nothing for it.
constexpr int abortResponse = -1001;

// Hidden dialogs that still exist as children do not count.
bool hasSheet(QWidget* window) {
    for (auto* dialog : window->findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        if (dialog->isVisible())
            return true;
    return false;
}

// focusWidget gives the window's own focus child, even while another window is active.
bool typing(QWidget* window) {
    QWidget* focus = window->focusWidget();
    return focus && (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
                     qobject_cast<QPlainTextEdit*>(focus));
}

// The caller adds the buttons and opens the box, which deletes itself once closed.
QMessageBox* notice(QWidget* window, const std::string& message, const std::string& information) {
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setObjectName("updateNotice");
    box->setText(QString::fromStdString(message));
    box->setInformativeText(QString::fromStdString(information));
    return box;
}

} // namespace

std::optional<std::string> UpdateNotifications::bundleVersion() {
    return std::string(FERROWIN_VERSION);
}

// Without a version currentVersion_ stays empty; runCheck then skips the fetch and a manual check
// ends in the failure notice.
UpdateNotifications::UpdateNotifications(asio::any_io_executor main, Clock& clock,
                                         std::shared_ptr<StateStore> store, UpdateCheckState state,
                                         bool automaticChecksEnabled,
                                         std::optional<std::string> currentVersion, Hooks hooks)
    : main_(std::move(main)), clock_(clock), store_(std::move(store)), hooks_(std::move(hooks)),
      automaticChecksEnabled_(automaticChecksEnabled), state_(std::move(state)) {
    if (currentVersion)
        currentVersion_ = ReleaseVersion::parse(*currentVersion);
    if (!hooks_.canPresent)
        hooks_.canPresent = [] {
            return QGuiApplication::applicationState() == Qt::ApplicationActive;
        };
    // The hook answers true on success, while a result from openURI means failure, hence the
    // negation.
    if (!hooks_.openURL)
        hooks_.openURL = [](const std::string& url) { return !FileOpening::openURI(url); };
}

UpdateNotifications::~UpdateNotifications() = default;

Task UpdateNotifications::startTask(std::function<Awaitable<void>()> body) {
    return Task::start(main_, std::move(body));
}

// A second call changes nothing while the loop exists, and a stopped object does not start again.
void UpdateNotifications::start() {
    if (scheduleTask_ || stopped_)
        return;
    // The loop holds a weak pointer and its own reference to the clock, so sleeping for an hour
    // does not keep this object alive. The lock below lasts just for the call of check.
    scheduleTask_ = startTask([weak = weak_from_this(), &clock = clock_]() -> Awaitable<void> {
        co_await clock.sleepFor(firstWakeUp);
        for (;;) {
            if (co_await cancellationRequested())
                co_return;
            if (auto self = weak.lock())
                self->check(false);
            co_await clock.sleepFor(wakeUpInterval);
        }
    });
}

// stopped_ is set first, so nothing that follows can start a check. saveTask_ is left alone, so
// saves already asked for can still be awaited through saved.
void UpdateNotifications::stop() {
    stopped_ = true;
    scheduleTask_ = Task();
    checkTask_ = Task();
    dismiss();
}

void UpdateNotifications::dismiss() {
    if (alert_)
        alert_->done(abortResponse);
}

// Switching on checks at once, though still only if one is due. Switching off drops an automatic
// check under way, but a check the user is waiting for goes on.
void UpdateNotifications::setAutomaticChecksEnabled(bool enabled) {
    automaticChecksEnabled_ = enabled;
    if (enabled) {
        check(false);
    } else if (!manuallyRequested_) {
        checkTask_ = Task();
        dismiss();
    }
}

void UpdateNotifications::check(bool manually) {
    if (stopped_)
        return;
    // One notice at a time: asking again by hand brings forward the window that carries it.
    if (alert_) {
        if (manually && alert_->parentWidget()) {
            alert_->parentWidget()->raise();
            alert_->parentWidget()->activateWindow();
        }
        return;
    }
    if (!manually && (!automaticChecksEnabled_ || !state_.isDue(clock_.wallSeconds())))
        return;
    // Set before the test for a running check, so a request by hand joins that check instead of
    // being lost. If an automatic fetch is under way, no second one starts, but runCheck reads the
    // flag afterwards and shows a notice whatever the result.
    manuallyRequested_ = manuallyRequested_ || manually;
    if (checking())
        return;
    // Recorded before the fetch, so a failed attempt counts like a successful one.
    state_.lastAttempt = clock_.wallSeconds();
    save();
    checkTask_ = startTask([weak = weak_from_this()]() -> Awaitable<void> {
        auto self = weak.lock();
        if (!self)
            co_return;
        // self keeps the object and its hooks alive while runCheck is suspended.
        co_await self->runCheck();
    });
}

Awaitable<void> UpdateNotifications::runCheck() {
    std::optional<ReleaseVersion> latest;
    if (currentVersion_ && hooks_.fetch) {
        try {
            latest = co_await hooks_.fetch();
        } catch (...) {
            // Cancellation lands here too, which is why it is asked for separately below.
            latest.reset();
        }
    }
    if (co_await cancellationRequested())
        co_return;
    // latest is set only when currentVersion_ is, so dereferencing both is valid here.
    const bool present =
        manuallyRequested_ || (latest && state_.shouldNotify(*latest, *currentVersion_));
    if (!present) {
        manuallyRequested_ = false;
        co_return;
    }
    // The window is asked for afresh every second, as the last one may have closed. A request by
    // hand that arrives meanwhile is seen by mayPresent on the next round.
    for (;;) {
        if (co_await cancellationRequested())
            co_return;
        QWidget* window = hooks_.availableWindow ? hooks_.availableWindow() : nullptr;
        if (mayPresent(window)) {
            manuallyRequested_ = false;
            // The local variable present hides the method, hence this->.
            this->present(latest, window);
            co_return;
        }
        co_await clock_.sleepFor(presentationRetry);
    }
}

// Typing holds back an automatic notice only; one the user asked for appears anyway.
bool UpdateNotifications::mayPresent(QWidget* window) const {
    return hooks_.canPresent() && window && window->isVisible() && !hasSheet(window) &&
           !QApplication::activeModalWidget() && (manuallyRequested_ || !typing(window));
}

// With 1.2 running, an answer of 1.3 offers the download, an answer of 1.2 says up to date, and no
// answer or no running version gives the failure notice.
void UpdateNotifications::present(const std::optional<ReleaseVersion>& latest, QWidget* window) {
    const std::string host(FerrowinWebsite::host);
    QMessageBox* box = nullptr;
    if (latest && currentVersion_ && *currentVersion_ < *latest) {
        box = notice(window, L("A new version of Ferrowin is available"),
                     L("Ferrowin %@ is available. You’re using version %@. Visit ",
                       latest->description, currentVersion_->description) +
                         host + L(" to download the update."));
        auto* open = box->addButton(QString::fromStdString(L("Open Download Page")),
                                    QMessageBox::AcceptRole);
        auto* later = box->addButton(QString::fromStdString(L("Ask Me Again Later")),
                                     QMessageBox::RejectRole);
        auto* skip = box->addButton(QString::fromStdString(L("Skip This Version")),
                                    QMessageBox::DestructiveRole);
        open->setObjectName("openDownloadPage");
        later->setObjectName("askAgainLater");
        skip->setObjectName("skipThisVersion");
        // Escape counts as asking later, which changes no state.
        box->setEscapeButton(later);
        QObject::connect(box, &QMessageBox::finished, box,
                         [weak = weak_from_this(), box, open, later, skip, version = *latest,
                          window = QPointer<QWidget>(window)](int) {
                             // The button decides, not the finished code; there is none when
                             // dismiss closes the box.
                             const auto* clicked = box->clickedButton();
                             const int response = clicked == open    ? 1000
                                                  : clicked == later ? 1001
                                                  : clicked == skip  ? 1002
                                                                     : abortResponse;
                             if (auto self = weak.lock())
                                 self->answered(response, version, window);
                         });
    } else {
        const bool current = latest && currentVersion_;
        box = current ? notice(window, L("You’re up to date"),
                               L("You’re using Ferrowin %@.", currentVersion_->description))
                      : notice(window, L("Couldn’t Check for Updates"),
                               L("Please try again later, or visit ") + host +
                                   L(" to check for the latest version."));
        box->addButton("OK", QMessageBox::AcceptRole)->setObjectName("ok");
        // The box is deleted only later, so alert_ is cleared now; otherwise check would still see
        // a notice.
        QObject::connect(box, &QMessageBox::finished, box, [weak = weak_from_this()](int) {
            if (auto self = weak.lock())
                self->alert_ = nullptr;
        });
    }
    alert_ = box;
    box->open();
}

// Asking later and an abort change nothing beyond alert_, so the same version can be offered
// again.
void UpdateNotifications::answered(int response, const ReleaseVersion& latest, QWidget* window) {
    alert_ = nullptr;
    if (response == 1000) {
        if (!hooks_.openURL(FerrowinWebsite::download()) && window) {
            // This notice is not kept in alert_, but hasSheet finds it while it is visible, so a
            // further update notice waits.
            auto* failed = notice(window, L("Couldn’t Open Website"),
                                  L("Open ") + "https://" + std::string(FerrowinWebsite::host) +
                                      L(" in your browser to download the latest version."));
            failed->setObjectName("openWebsiteFailed");
            failed->open();
        }
    } else if (response == 1002) {
        state_.skippedVersion = latest.description;
        save();
    }
}

void UpdateNotifications::save() {
    // Each save waits for the one before and runs to its end, whenever its owner goes.
    auto previous = saveTask_;
    // Captures the store and a copy of the state rather than this object, so later changes to
    // state_ do not reach a save already queued.
    saveTask_ = startTask([store = store_, copy = state_, previous]() -> Awaitable<void> {
        // Comes before the first wait, since a cancellation during the join would otherwise end
        // this save unwritten.
        co_await ignoreCancellation();
        if (previous) {
            try {
                // A failure of the earlier save must not stop this one.
                co_await previous.join();
            } catch (...) {
            }
        }
        try {
            co_await store->save(copy, std::string(UpdateCheckState::storageKey));
        } catch (const std::exception& error) {
            logger.error(std::string("Update check preference could not be saved: ") +
                         error.what());
        }
    });
}

// Joining the newest save is enough, because each one first waits for its predecessor: after saves
// A and B, waiting for B covers A.
Awaitable<void> UpdateNotifications::saved() const {
    if (saveTask_) {
        try {
            co_await saveTask_.join();
        } catch (...) {
        }
    }
}

} // namespace ferrowin
