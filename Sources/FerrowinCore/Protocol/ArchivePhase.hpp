#pragma once
// How far an archive or extract job's general worker has come in starting its own archive
// helpers; the parent allows each step with an acknowledgement.

#include <array>
#include <string_view>
#include <utility>

namespace ferrowin {

enum class ArchivePhase {
    preparing,      // not yet allowed to start its archive helpers
    authenticating, // acknowledged after "archiveStarting"; its helpers authenticate now
    ready,          // reported "archiveReady" while paused; the acknowledgement is held back
    parsing,        // acknowledged after "archiveReady"; works on the archive
};

constexpr auto jsonNames(ArchivePhase) {
    using P = ArchivePhase;
    return std::array{std::pair{P::preparing, std::string_view("preparing")},
                      std::pair{P::authenticating, std::string_view("authenticating")},
                      std::pair{P::ready, std::string_view("ready")},
                      std::pair{P::parsing, std::string_view("parsing")}};
}

} // namespace ferrowin
