#pragma once
// The menus of the application: the menu table (which actions of App/Actions.hpp each menu
// shows, in order), the one key map from the table's keys to the toolkit's (Command becomes Ctrl,
// Option becomes Alt), and the router that validates and performs a command: editing commands
// go to a focused text field first, window commands to the window, application commands to the
// delegate. Every browser window carries the menu bar built from the table.

#include "App/Actions.hpp"

#include <QKeySequence>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QMenuBar;

namespace ferrowin {

class AppDelegate;
class BrowserWindow;

namespace MainMenu {

struct Menu {
    std::string_view title;
    // The menu's actions in order; none stands for a separator.
    std::vector<std::optional<Action>> items;
};

// The seven menus in order; the application menu's title is not localized.
const std::vector<Menu>& table();

// The toolkit's key sequence for a key of the table.
QKeySequence keySequence(std::string_view key);

// Whether the command can run now in the window, and running it.
bool validate(AppDelegate& app, BrowserWindow& window, Action action);
void perform(AppDelegate& app, BrowserWindow& window, Action action);
// Every action's validation in the window at once.
ActionStates validateAll(AppDelegate& app, BrowserWindow& window);

// Builds the window's menu bar from the table and keeps its items validated.
void install(BrowserWindow& window, AppDelegate& app);
// Re-validates every item of the window's menu bar (shortcuts fire only when enabled).
void revalidate(BrowserWindow& window);

} // namespace MainMenu
} // namespace ferrowin
