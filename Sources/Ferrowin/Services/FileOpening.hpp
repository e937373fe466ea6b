#pragma once
// Opening a file with its default application, through GIO's application information. A
// failure becomes one user-facing sentence.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin::FileOpening {

// Launches the URI's default application; the error text when it could not.
using Launch = std::function<std::optional<std::string>(const std::string& uri)>;

// Opens the file at the path; on failure calls onFailure once, on the caller's thread, with
// "Unable to open “name”.\n<error>" (the name, not the path). `launch` defaults to GIO.
void open(const std::string& path, const std::function<void(std::string)>& onFailure,
          const Launch& launch = {});

// Whether the desktop names a default application for the file's type, told by its name alone.
bool hasDefaultApplication(const std::string& path);

// The default application of a URI (file: or https:); the error text when none could start.
std::optional<std::string> openURI(const std::string& uri);

// Opens the files, in this order, with the application of a desktop file; the error text when
// it could not.
std::optional<std::string> launch(const std::vector<std::string>& paths,
                                  const std::string& application);

// The file URI of an absolute path, every byte outside the unreserved set percent-encoded.
std::string fileURI(const std::string& path);

} // namespace ferrowin::FileOpening
