#pragma once
// The command vocabulary of the application: the menu table (titles, actions, key equivalents
// and targets), the one key map from the table's keys to the toolkit's (Command becomes Ctrl,
// Option becomes Alt), and the router that validates and performs a command: editing commands
// go to a focused text field first, window commands to the window, application commands to the
// delegate. Every browser window carries the menu bar built from the table.

#include <QKeySequence>

#include <array>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QMenuBar;

namespace ferrowin {

class AppDelegate;
class BrowserWindow;

namespace MainMenu {

enum class Target { app, delegate, firstResponder };

struct Item {
    std::string_view title; // "-" is a separator
    std::string_view action;
    // The key as the table writes it: modifiers "Cmd", "Shift", "Opt", "Ctrl" joined with "+"
    // before the key; "Delete" is backspace, "ForwardDelete" the Delete key, "Up" the up arrow.
    // Empty for none.
    std::string_view key;
    Target target = Target::firstResponder;
    // Further keys answering the same command, as Linux file managers do; empty for none.
    std::array<std::string_view, 2> alternateKeys = {};
};

struct Menu {
    std::string_view title;
    std::vector<Item> items;
};

// The seven menus in order; the application menu's title is not localized.
const std::vector<Menu>& table();

// The toolkit's key sequence for a key of the table.
QKeySequence keySequence(std::string_view key);

// Whether the command can run now in the window, and running it.
bool validate(AppDelegate& app, BrowserWindow& window, const Item& item);
void perform(AppDelegate& app, BrowserWindow& window, const Item& item);

// Builds the window's menu bar from the table and keeps its items validated.
void install(BrowserWindow& window, AppDelegate& app);
// Re-validates every item of the window's menu bar (shortcuts fire only when enabled).
void revalidate(BrowserWindow& window);

} // namespace MainMenu
} // namespace ferrowin
