/*
 * Emits on the calling thread; EmitOnStrand calls it on the body's strand.
 */
#include "Runtime/RunOn.hpp"

namespace ferrowin::detail {

void emitCancellation(asio::cancellation_signal& signal, asio::cancellation_type type) {
    signal.emit(type);
}

} // namespace ferrowin::detail
