#pragma once
// The engine options the worker's transfers run with. The product's are the defaults; the test
// tree links its workers with a library that installs a source of its own
// (Tests/WorkerTestHooks), so the run tree's worker never reads a test switch.

#include "Transfer/NativeTransfer.hpp"

namespace ferrowin {

using TransferOptionsSource = NativeTransfer::Options (*)();

// The options of the installed source, else the defaults.
NativeTransfer::Options transferOptions();

// Installs the source of every later transfer's options; called before main.
void installTransferOptions(TransferOptionsSource source);

} // namespace ferrowin
