#pragma once
// The desktop's terminal, started in a folder: Debian's configured `x-terminal-emulator` when
// the search path has one, else the first terminal emulator GIO lists among the installed
// applications. The terminal is started on its own, in the folder, with no argument.

#include <optional>
#include <string>

namespace ferrowin::FolderTerminal {

// The terminal's executable; absent when the desktop has none.
std::optional<std::string> find();

// Starts the terminal in the folder; the error text when there is no terminal ("A terminal
// could not be found.") or it could not start.
std::optional<std::string> open(const std::string& folder);

} // namespace ferrowin::FolderTerminal
