#pragma once
// Small helpers of the browser commands and the operation engines: an item's name without its
// extension, shell-quoted paths, the last component of a path, and file URLs built from a path
// and a folder-or-not hint.

#include "Model/FileItem.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

namespace ShellQuotedPaths {

// The path in single quotes; each single quote inside becomes '\''. A control character
// (C0, DEL, C1) is never pasted raw, where a terminal would act on it: it leaves the quotes as
// $'\n' or $'\ooo', which a shell reads back as the same byte.
std::string quote(std::string_view path);
// Every path quoted, one per line, no line feed after the last.
std::string lines(const std::vector<std::string>& paths);

} // namespace ShellQuotedPaths

namespace ShownNames {

// A name as the views show it: each control character as its visible picture (U+2400…, DEL
// U+2421), a C1 control or a mark that changes the writing direction (U+061C, U+200E/F,
// U+202A…E, U+2066…9) as U+FFFD, so that "evil\nnewline.txt" shows whole and
// "invoice\u202Efdp.exe" cannot show as "invoiceexe.pdf".
// Sentences take a name through Localization::fileArgument, which isolates it visible.
std::string visible(std::string_view name);

} // namespace ShownNames

namespace FilenameStem {

// The name without its last extension: unchanged for a folder, and when its last "." is its
// first or last character or it has none.
std::string value(std::string_view name, bool isDirectory);
inline std::string value(const FileItem& item) {
    return value(item->name, item->isDirectory);
}

} // namespace FilenameStem

// The last component of a path, its trailing slashes ignored; "/" for the root.
std::string lastPathComponent(std::string_view path);

// The file URL of an absolute path, ending in "/" exactly when `directory` is true; characters
// outside the unreserved and path sets are percent-encoded. Never touches the file system.
std::string fileUrl(std::string_view path, bool directory);

} // namespace ferrowin
