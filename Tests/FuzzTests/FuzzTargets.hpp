#pragma once
// The fuzzed readers of outside input, one function each, with the signature of a libFuzzer
// target.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ferrowin::fuzz {

using Target = void (*)(const std::uint8_t* data, std::size_t size);

// The target of that name: "frames" (the frame reader and the JSON of requests, events and
// replies), "zip-directory", "trashinfo" or "pasteboard"; nullptr for another name.
Target target(const std::string& name);

} // namespace ferrowin::fuzz
