#pragma once
// Digests of a build's output files taken on a thread of its own while the build still writes,
// so that the output's proof, which must read every byte once the build has ended, finds most of
// them read already. Each digest carries the version its file kept from before its read to after
// it; the proof takes a digest only for a file that is still at that version, and reads every
// other file itself. Nothing here is trusted on its own: a file the build changed later has
// another version, and one read too early is simply read again.

#include "Transfer/CopiedDataWitness.hpp"

#include <cstddef>
#include <map>
#include <stop_token>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace ferrowin {

class EarlyOutputDigests {
public:
    using Digests = CopiedDataWitness::ReadByPath;

    // Files whose status changed less than this long ago may still be written; they wait for a
    // later round. It also keeps every read behind the coarse clock that stamps change times.
    static constexpr long settleMilliseconds = 40;
    // Whether the status last changed at least that long before now on the coarse clock, the
    // clock the kernel stamps change times with: a write after this check then stamps a later
    // change time, so it can never leave the version a read started from.
    static bool settled(const struct stat& status);
    // Files read at most; past this the output's proof reads the rest.
    static constexpr std::size_t fileLimit = 65536;

    EarlyOutputDigests() = default;
    ~EarlyOutputDigests();
    EarlyOutputDigests(const EarlyOutputDigests&) = delete;
    EarlyOutputDigests& operator=(const EarlyOutputDigests&) = delete;

    // Starts reading the tree at `root` (which need not exist yet) in rounds, until finish().
    // It reads nothing without a thread, or on a volume where a write through a mapping may
    // leave a file's change time as it was (only ext4, XFS and Btrfs are read).
    void start(const std::string& root);
    // Ends the rounds (one under way stops at its next file) and hands over what was read, by
    // the path the tree's snapshot gives each file.
    Digests finish();
    // One round over the tree, on the calling thread.
    static void readRound(const std::string& root, Digests& digests, const std::stop_token& stop);

private:
    // Written by the rounds' thread alone, and read only once it has been joined.
    Digests digests_;
    std::jthread rounds_;
};

} // namespace ferrowin
