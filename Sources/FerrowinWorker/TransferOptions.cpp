/*
 * Holds one process-wide function pointer that supplies the engine options, with
 * default-constructed options while it is null.
 */
#include "FerrowinWorker/TransferOptions.hpp"

namespace ferrowin {
namespace {

TransferOptionsSource installed = nullptr;

} // namespace

NativeTransfer::Options transferOptions() {
    return installed ? installed() : NativeTransfer::Options();
}

void installTransferOptions(TransferOptionsSource source) {
    installed = source;
}

} // namespace ferrowin
