#pragma once
// Values by path, each kept once in a node whose key views a path the value itself keeps. The
// nodes stay where they are, in the order they came, until the table goes; an open-addressing
// table of their hashes finds them. A look-up then reads one slot and, on a matching hash, one
// path, where a node-based map walks a chain of nodes scattered over the heap. The nodes are
// walked in the order they came, mostly that of their values in memory, and freed in reverse:
// mostly from the top of the heap down, where the allocator merges each freed block into the
// free space above it instead of filing it in its bins.

#include "Model/FileItem.hpp"

#include <cstddef>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowin {

template <class Value>
class PathTable {
public:
    // The key may be pointed at another text equal to it, never at a different path.
    using Node = std::pair<std::string_view, Value>;

    PathTable() = default;
    PathTable(const PathTable&) = delete;
    PathTable& operator=(const PathTable&) = delete;
    ~PathTable() { clear(); }

    // Every node, the newest first.
    void clear() noexcept {
        std::vector<Slot>().swap(slots_);
        while (!nodes_.empty())
            nodes_.pop_back();
    }

    std::size_t size() const noexcept { return nodes_.size(); }
    bool empty() const noexcept { return nodes_.empty(); }

    // `hash`, where given, is FileItem::hashOfPath(path).
    Node* find(std::string_view path) noexcept { return find(path, FileItem::hashOfPath(path)); }
    const Node* find(std::string_view path) const noexcept {
        return find(path, FileItem::hashOfPath(path));
    }
    Node* find(std::string_view path, std::size_t hash) noexcept {
        return const_cast<Node*>(std::as_const(*this).find(path, hash));
    }
    const Node* find(std::string_view path, std::size_t hash) const noexcept {
        if (slots_.empty())
            return nullptr;
        for (std::size_t i = hash & mask(); slots_[i].node; i = (i + 1) & mask())
            if (slots_[i].hash == hash && slots_[i].node->first == path)
                return slots_[i].node;
        return nullptr;
    }
    bool contains(std::string_view path) const noexcept { return find(path) != nullptr; }
    // Brings the slot that a look-up of `hash` reads first towards the cache, for a look-up a
    // little later: in a large table that slot is a miss of the cache at every look-up.
    void prefetch(std::size_t hash) const noexcept {
        if (!slots_.empty())
            __builtin_prefetch(&slots_[hash & mask()]);
    }

    // The node of the path, made from `value` when there is none (the key then views `path`,
    // which must outlive it); true when it was made.
    std::pair<Node*, bool> tryEmplace(std::string_view path, std::size_t hash, Value value) {
        if ((nodes_.size() + 1) * 2 > slots_.size())
            grow();
        std::size_t i = hash & mask();
        for (; slots_[i].node; i = (i + 1) & mask())
            if (slots_[i].hash == hash && slots_[i].node->first == path)
                return {slots_[i].node, false};
        Node& made = nodes_.emplace_back(path, std::move(value));
        slots_[i] = Slot{hash, &made};
        return {&made, true};
    }

    auto begin() noexcept { return nodes_.begin(); }
    auto end() noexcept { return nodes_.end(); }
    auto begin() const noexcept { return nodes_.begin(); }
    auto end() const noexcept { return nodes_.end(); }

private:
    struct Slot {
        std::size_t hash = 0;
        Node* node = nullptr;
    };

    std::size_t mask() const noexcept { return slots_.size() - 1; }

    // Twice the slots, at most half of them taken; the kept hashes place the nodes again.
    void grow() {
        std::vector<Slot> grown(slots_.empty() ? 16 : slots_.size() * 2);
        const std::size_t wider = grown.size() - 1;
        for (const Slot& slot : slots_) {
            if (!slot.node)
                continue;
            std::size_t i = slot.hash & wider;
            while (grown[i].node)
                i = (i + 1) & wider;
            grown[i] = slot;
        }
        slots_ = std::move(grown);
    }

    std::deque<Node> nodes_;
    std::vector<Slot> slots_; // a power of two, at most half full
};

} // namespace ferrowin
