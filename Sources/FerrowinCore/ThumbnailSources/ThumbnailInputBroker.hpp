#pragma once
// The general worker's half of a thumbnail: the one file a "thumbnail-input" request names,
// re-read through its parent folder's descriptor and packed with the versions that tie the
// bookmark to the state the request saw.

#include "Protocol/ThumbnailInput.hpp"

#include <functional>
#include <optional>

namespace ferrowin {

struct WorkerRequest;

namespace ThumbnailInputBroker {

// The input for the request's file; nothing when it is not (or no longer) a thumbnailable
// regular file of at most 1 GiB in the version the request expects ("thumbnail-input"), or a
// regular file of any type and size ("preview-text-input"). `afterBookmark` runs once
// the bookmark exists, before everything is checked again. Fails with the request's validation
// error, the hook's error, or "The thumbnail input capability is invalid.".
std::optional<ThumbnailInput> prepare(const WorkerRequest& request,
                                      const std::function<void()>& afterBookmark);

} // namespace ThumbnailInputBroker

} // namespace ferrowin
