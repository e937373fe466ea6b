// The process entry: the command line is checked before anything else exists, so a refused one
// needs no display; then the instance lock, the application, its delegate, and the event loop.
#include "App/AppDelegate.hpp"
#include "App/FerrowinApplication.hpp"
#include "App/QtMainExecutor.hpp"
#include "App/SessionBus.hpp"
#include "Model/Localization.hpp"
#include "Operations/ExternalNavigation.hpp"
#include "Platform/SharedLibrary/SharedLibrary.hpp"
#include "Services/TerminationSignals.hpp"

#include <QMessageBox>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr std::string_view refusal = "Ferrowin does not accept command-line arguments other than "
                                     "absolute local paths or file URLs.\n";
constexpr std::string_view noDisplay =
    "Ferrowin needs a display, and none is set (DISPLAY or WAYLAND_DISPLAY).\n";

bool isSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// Qt aborts the process when its platform finds no display; the platforms that need none
// (offscreen, vnc…) are the user's explicit choice.
bool hasDisplay() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    const std::string_view platform = chosen ? chosen : "";
    if (platform.empty())
        return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
    if (platform.starts_with("xcb"))
        return isSet("DISPLAY");
    if (platform.starts_with("wayland"))
        return isSet("WAYLAND_DISPLAY");
    return true;
}

// Whether Qt will use the X server: asked for, or chosen for want of a Wayland compositor.
bool usesX11() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    const std::string_view platform = chosen ? chosen : "";
    return platform.starts_with("xcb") || (platform.empty() && !isSet("WAYLAND_DISPLAY"));
}

// Qt also aborts when the X server named does not answer; one connection asks it first.
bool displayAnswers() {
    try {
        const ferrowin::platform::SharedLibrary xcb("libxcb.so.1");
        auto* connect = xcb.function<decltype(xcb_connect)>("xcb_connect");
        auto* failed = xcb.function<decltype(xcb_connection_has_error)>("xcb_connection_has_error");
        auto* disconnect = xcb.function<decltype(xcb_disconnect)>("xcb_disconnect");
        xcb_connection_t* connection = connect(nullptr, nullptr);
        const bool answered = failed(connection) == 0;
        disconnect(connection); // also frees the error object a failed connection is
        return answered;
    } catch (const ferrowin::platform::SharedLibraryError&) {
        return true; // without libxcb Qt's own message says what is missing
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace ferrowin;
    std::vector<std::string> urls;
    if (argc > 1) {
        const auto accepted =
            ExternalNavigation::commandLineURLs(std::vector<std::string>(argv + 1, argv + argc));
        if (!accepted) {
            [[maybe_unused]] auto written = ::write(STDERR_FILENO, refusal.data(), refusal.size());
            return 64;
        }
        urls = *accepted;
    }
    if (!hasDisplay()) {
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, noDisplay.data(), noDisplay.size());
        return 1;
    }
    if (usesX11() && !displayAnswers()) {
        const std::string message =
            "Ferrowin cannot connect to the display " + std::string(std::getenv("DISPLAY")) + "\n";
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, message.data(), message.size());
        return 1;
    }
    // Before any thread exists, so that only the event loop receives them.
    TerminationSignals::block();

    FerrowinApplication application(argc, argv);
    bool running = false;
    auto lock = InstanceLock::acquire(StateStore::defaultPath(), running);
    if (running) {
        if (SessionBus::forward(urls))
            return 0;
        std::fputs("Ferrowin is already running and could not be reached.\n", stderr);
        return 1;
    }

    // Each context's leftover work may reach the other while it is dropped: the main executor's
    // queue holds strands of the background context, and coroutines still queued in the
    // background context post to the main executor as they are destroyed. So the main queue is
    // dropped first (close(), below) while the background context lives, and the background
    // context, declared last, is destroyed while the closed main executor still takes posts.
    QtMainExecutor main;
    asio::io_context background;
    auto work = asio::make_work_guard(background);
    // Two threads: the listing-cache scavenging at launch blocks one while the store opens.
    std::thread workers[2];
    for (auto& thread : workers)
        thread = std::thread([&background] { background.run(); });

    auto [client, launchFailure] = AppDelegate::makeClient(background.get_executor());
    AppContext context;
    context.main = main.executor();
    context.background = background.get_executor();
    context.client = client;
    context.launchFailure = launchFailure;
    AppDelegate* delegate = nullptr;
    context.quit = [] { QCoreApplication::exit(0); };
    context.startupAlert = [&delegate](const std::string& text) {
        // Also where a terminal or the session's journal shows it.
        std::fprintf(stderr, "%s: %s\n", L("Ferrowin could not start").c_str(), text.c_str());
        auto* alert = new QMessageBox(QMessageBox::Critical, "Ferrowin",
                                      QString::fromStdString(L("Ferrowin could not start")));
        alert->setInformativeText(QString::fromStdString(text));
        alert->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(alert, &QMessageBox::finished,
                         [&delegate] { delegate->applicationShouldTerminate(); });
        alert->open();
    };
    {
        AppDelegate app(std::move(context));
        delegate = &app;
        TerminationSignals termination([&app] { app.applicationShouldTerminate(); });
        QObject::connect(&application, &QGuiApplication::commitDataRequest,
                         [&app](QSessionManager&) { app.applicationShouldTerminate(); });
        if (!urls.empty() && !app.terminating() && !app.launchFailure())
            app.externalFileNavigation().enqueue(urls);
        SessionBus::publish(app, &application);
        QMetaObject::invokeMethod(
            &application, [&app] { app.applicationDidFinishLaunching(); }, Qt::QueuedConnection);
        application.exec();
    }
    work.reset();
    background.stop();
    for (auto& thread : workers)
        thread.join();
    main.close();
    return 0;
}
