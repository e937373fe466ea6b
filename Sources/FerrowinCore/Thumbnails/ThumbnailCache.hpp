#pragma once
// The application's one cache of decoded thumbnails and file icons, shared by every window, and
// beside each thumbnail the item it was made for. Entries are keyed by the request key: the
// item's path, its request version and the kind of image.

#include "Model/FileItem.hpp"
#include "Protocol/ThumbnailPixels.hpp"

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace ferrowin {

struct Preferences;

// A decoded frame; the application makes its platform image from these very pixels.
using ThumbnailImage = std::shared_ptr<const ThumbnailPixels>;

// Least recently used entries leave first once the count or the total cost passes its limit
// (a cost limit of 0 means none).
template <class Value>
class BoundedCache {
public:
    BoundedCache(std::size_t countLimit, std::int64_t costLimit)
        : countLimit_(countLimit), costLimit_(costLimit) {}

    std::optional<Value> find(const std::string& key) {
        const auto found = index_.find(key);
        if (found == index_.end())
            return std::nullopt;
        entries_.splice(entries_.begin(), entries_, found->second);
        return found->second->value;
    }
    bool contains(const std::string& key) const { return index_.contains(key); }

    void store(const std::string& key, Value value, std::int64_t cost = 0) {
        if (const auto found = index_.find(key); found != index_.end()) {
            totalCost_ -= found->second->cost;
            entries_.erase(found->second);
            index_.erase(found);
        }
        entries_.push_front(Entry{key, std::move(value), cost});
        index_[key] = entries_.begin();
        totalCost_ += cost;
        while (entries_.size() > countLimit_ ||
               (costLimit_ > 0 && totalCost_ > costLimit_ && entries_.size() > 1)) {
            totalCost_ -= entries_.back().cost;
            index_.erase(entries_.back().key);
            entries_.pop_back();
        }
    }

    std::size_t size() const noexcept { return entries_.size(); }
    std::int64_t totalCost() const noexcept { return totalCost_; }

private:
    struct Entry {
        std::string key;
        Value value;
        std::int64_t cost;
    };
    std::size_t countLimit_;
    std::int64_t costLimit_;
    std::int64_t totalCost_ = 0;
    std::list<Entry> entries_;
    std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

class ThumbnailCache {
public:
    static constexpr std::int64_t imageCostLimit = 0x4000000;
    static constexpr std::size_t countLimit = 512;

    struct Details {
        FileItem item;
    };

    BoundedCache<ThumbnailImage>& images() noexcept { return images_; }
    BoundedCache<Details>& details() noexcept { return details_; }

    // The item's path, ":", its request version, ":", and "true" for a thumbnail or "false" for
    // a link's icon; the icon of any other item is the one of its kind: "icon:folder", or
    // "icon:." and the name's extension.
    static std::string key(const FileItem& item, bool thumbnail);
    // Whether the key names an icon that items of one kind share.
    static bool isSharedIcon(const std::string& key) { return key.starts_with("icon:"); }
    // The thumbnail version when known, else the metadata version, else the modification time
    // (shortest decimal that reads back, a whole number with ".0"), ":" and the size.
    static std::string requestVersion(const FileItem& item);

    // The cached thumbnail of an item whose details are still pending, when the item the
    // thumbnail was made for is this very file in this very state and the preferences allow it.
    ThumbnailImage pendingDetailsThumbnail(const FileItem& item, const Preferences& preferences);

private:
    BoundedCache<ThumbnailImage> images_{countLimit, imageCostLimit};
    BoundedCache<Details> details_{countLimit, 0};
};

} // namespace ferrowin
