// A deterministic mutation driver for the readers of outside input: every input of a target's
// corpus first, then mutations of them (bytes flipped, inserted, removed, repeated, spliced from
// another input) drawn from a fixed seed, for a bounded time. Each input is written to
// "<target>.input" before it runs, so that a crash under the sanitizers leaves it behind to be
// added to the corpus, where every later run replays it.
//
//   FuzzTests TARGET CORPUS-FOLDER SECONDS

#include "FuzzTargets.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : next() % bound; }
};

std::vector<Bytes> corpus(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<Bytes> inputs;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

// Bytes that the readers treat apart: frame and line ends, JSON and URI punctuation, zip
// signatures' first bytes, and the bounds of small integers.
constexpr std::string_view special("\n\r\0{}[]\":,\\%/\x50\x4b\x05\x06\xff\x7f\x80 =", 22);

Bytes mutated(const std::vector<Bytes>& inputs, Random& random) {
    Bytes bytes = inputs[random.below(inputs.size())];
    const std::size_t steps = 1 + random.below(4);
    for (std::size_t step = 0; step < steps; ++step) {
        const std::size_t at = random.below(bytes.size() + 1);
        switch (random.below(6)) {
        case 0:
            if (at < bytes.size())
                bytes[at] = char(bytes[at] ^ (1 << random.below(8)));
            break;
        case 1:
            bytes.insert(at, 1, special[random.below(special.size())]);
            break;
        case 2:
            bytes.erase(at, random.below(16));
            break;
        case 3:
            if (at < bytes.size())
                bytes.insert(at, bytes.substr(at, 1 + random.below(64)));
            break;
        case 4: {
            const Bytes& other = inputs[random.below(inputs.size())];
            const std::size_t from = random.below(other.size() + 1);
            bytes.insert(at, other.substr(from, random.below(256)));
            break;
        }
        default:
            if (at < bytes.size())
                bytes[at] = char(random.next());
        }
    }
    return bytes.size() > (1 << 20) ? bytes.substr(0, 1 << 20) : bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s TARGET CORPUS-FOLDER SECONDS\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    const auto target = ferrowin::fuzz::target(name);
    if (!target) {
        std::fprintf(stderr, "unknown target %s\n", name.c_str());
        return 2;
    }
    auto inputs = corpus(argv[2]);
    if (inputs.empty()) {
        std::fprintf(stderr, "empty corpus %s\n", argv[2]);
        return 2;
    }
    const std::string last = name + ".input";
    const auto run = [&](const Bytes& bytes) {
        std::ofstream(last, std::ios::binary | std::ios::trunc) << bytes;
        target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    for (const auto& input : inputs)
        run(input);
    Random random{0x9E3779B97F4A7C15ULL ^ std::hash<std::string>{}(name)};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    std::uint64_t runs = inputs.size();
    while (std::chrono::steady_clock::now() < end) {
        run(mutated(inputs, random));
        ++runs;
    }
    std::filesystem::remove(last);
    std::printf("%s: %llu inputs\n", name.c_str(), static_cast<unsigned long long>(runs));
    return 0;
}
