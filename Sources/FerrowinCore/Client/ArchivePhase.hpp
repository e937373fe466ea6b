#pragma once
// How far an archive or extract job's general worker has come in starting its own archive
// helpers; the parent allows each step with an acknowledgement.

namespace ferrowin {

enum class ArchivePhase {
    preparing,      // not yet allowed to start its archive helpers
    authenticating, // acknowledged after "archiveStarting"; its helpers authenticate now
    ready,          // reported "archiveReady" while paused; the acknowledgement is held back
    parsing,        // acknowledged after "archiveReady"; works on the archive
};

} // namespace ferrowin
