#pragma once
// The engine options a test run asks for through the environment (the test tree passes these
// variables to its workers; a shipped worker's environment never holds them):
//   TARNQUILL_TEST_UNSUPPORTED_RENAME  "exchange", "exclusive" and/or "link", comma-separated:
//                                      those calls fail with EOPNOTSUPP, as on a volume that
//                                      lacks them;
//   TARNQUILL_TEST_REPLACEMENT_HOOK    "fail:<phase>" or "kill:<phase>": the first replacement
//                                      or publication step of that name (with "@<n>" after the
//                                      name, the n-th) fails, or the worker ends there by
//                                      SIGKILL (a replacement's nested backup
//                                      and restore jobs name theirs "backupJob.<step>" and
//                                      "restoreJob.<step>"); "*" names every step; deletion,
//                                      batch rename and grouping reach theirs through the
//                                      publication step hook;
//   TARNQUILL_TEST_REMOTE_VOLUME       "1": every volume counts as not local when the engine
//                                      chooses the form of a replacement's backup.

#include "NativeTransfer.hpp"

namespace ferrowin::transfer {

NativeTransfer::Options testHookOptions();

} // namespace ferrowin::transfer
