#pragma once
// What the launch tests share: the assembled bundle of the build tree, the test parent, and
// running a real process with its output collected.

#include "Codec/Data.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Process/Spawn.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin::testing {

inline const std::filesystem::path bundlePath = FERROWIN_TEST_BUNDLE;
inline const std::filesystem::path testParentPath = FERROWIN_TEST_PARENT_PROGRAM;
inline const std::filesystem::path bundleWorker = bundlePath / "Contents/Helpers/FerrowinWorker";
inline const std::filesystem::path bundlePolicy =
    bundlePath / "Contents/Resources/WorkerIdentity.plist";

inline constexpr const char* refusalPrefix = "Ferrowin worker launch refused: ";

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string input;
    std::optional<platform::Environment> environment;
};

// Runs the program with the arguments, feeds it `input`, collects both outputs and its status.
Outcome run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const RunOptions& options = {});

// Copies a file with its mode and, when asked, a helper's proof beside it.
void copyFile(const std::filesystem::path& from, const std::filesystem::path& to, bool withProof);
// Flips one byte inside the executable's ".comment" section, which nothing loads.
void flipCommentByte(const std::filesystem::path& executable);

void writePolicy(const std::filesystem::path& path, const std::vector<Data>& hashes);
Data codeHash(const std::filesystem::path& path);

// What f fails with: a ServiceError's message, "other: " and any other error's description, or
// "no failure".
template <class F>
std::string failureOf(F&& f) {
    try {
        f();
    } catch (const ServiceError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "no failure";
}

// One WorkerRequest frame for a service nobody serves.
std::string unknownServiceRequest();

} // namespace ferrowin::testing
