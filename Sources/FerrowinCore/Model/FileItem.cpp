/*
 * Builds and edits file items, keeps their sort keys and path hash, and derives a symbol and a
 * hash from their fields. Copies of an item can share one storage, which edit() splits before a
 * change. Keys and the path hash are derived from the texts, made on demand and published through
 * atomics, so threads that share an item may fill them at the same time. Any change of the fields
 * must go through edit(), because that is where outdated keys are dropped.
 */
#include "Model/FileItem.hpp"

#include "Model/PathText.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <span>

namespace ferrowin {

FileItem FileItem::make(std::string path, bool isDirectory, bool isSymlink, bool hidden,
                        std::int64_t size, double modified, double created, double accessed,
                        std::uint32_t owner, std::uint32_t group, std::uint16_t permissions,
                        std::string type) {
    // Filled in place: every listed entry is made here, and its fields are large to move.
    FileItem item;
    FileItemFields& f = *item.storage_;
    // The name is taken from the path before the path is moved away; the other order would read an
    // emptied text.
    f.name = std::string(PathText::lastComponent(path));
    f.path = std::move(path);
    f.isDirectory = isDirectory;
    f.isSymlink = isSymlink;
    f.hidden = hidden || f.name.starts_with('.');
    f.size = size;
    f.modified = modified;
    f.created = created;
    f.accessed = accessed;
    f.owner = owner;
    f.group = group;
    f.permissions = permissions;
    f.type = std::move(type);
    return item;
}

// Gives writable fields that no other item sees. Shared storage is replaced by a new one built
// from the fields alone; storage held by this item alone is reused after its keys are dropped.
// Don't keep the reference across a copy of the item: writing through it would then change both.
FileItemFields& FileItem::edit() {
    if (storage_.use_count() > 1) {
        storage_ = std::make_shared<Storage>(fields());
    } else {
        // Another thread that keyed these fields has let them go: what it wrote comes before
        // the keys are freed.
        std::atomic_thread_fence(std::memory_order_acquire);
        storage_->forgetKeys(); // the texts may change now
    }
    return *storage_;
}

// Puts the header and the key bytes in one allocation and returns its address with the folder flag
// in the lowest bit, which is free because operator new returns aligned memory. The caller owns
// the result and must give it to release, which recovers the plain address before freeing.
std::uintptr_t FileItem::Key::make(std::string_view key, bool folder) {
    auto* k = static_cast<Key*>(::operator new(sizeof(Key) + key.size()));
    k->size = static_cast<std::uint32_t>(key.size());
    std::memcpy(k->bytes, key.data(), key.size());
    return reinterpret_cast<std::uintptr_t>(k) | std::uintptr_t(folder);
}

void FileItem::Key::release(std::uintptr_t tagged) noexcept {
    ::operator delete(const_cast<Key*>(of(tagged)));
}

namespace {

// Packs the first eight bytes with the first one highest, so comparing two prefixes as numbers
// agrees with comparing the bytes: "ab" gives 0x6162000000000000. Short keys are padded with
// zeros, and equal prefixes leave the order of the full keys open.
std::uint64_t fileItemKeyPrefix(std::string_view key) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, key.data(), std::min<std::size_t>(key.size(), 8));
    std::uint64_t prefix = 0;
    for (const unsigned char byte : bytes)
        prefix = (prefix << 8) | byte;
    return prefix;
}

// Most keys fit here, so that making one allocates only the key kept.
constexpr std::size_t fileItemKeyBuffer = 512;

} // namespace

// Called only where no other thread can reach the storage: edit() on fields this item alone
// holds, and the destructor. The path's hash and the kept text go with the keys.
void FileItem::Storage::forgetKeys() noexcept {
    if (const auto kept = text.exchange(0, std::memory_order_acquire))
        Key::release(kept);
    for (auto& slot : keySlots) {
        // Acquired: the key was made on the thread that stored it, and is freed here.
        if (const auto key = slot.key.load(std::memory_order_acquire)) {
            Key::release(key);
            slot.key.store(0, std::memory_order_relaxed);
        }
    }
    pathHash.store(0, std::memory_order_relaxed);
}

// Threads may compute this at the same time; they hash the same path and store the same value, so
// no ordering is needed.
std::size_t FileItem::makePathHash() const noexcept {
    const auto hash = hashOfPath(storage_->path);
    storage_->pathHash.store(hash, std::memory_order_relaxed);
    return hash;
}

// Makes the key for one text and returns the one that ends up in the slot. The storage owns it;
// the caller must not free it.
std::uintptr_t FileItem::makeKey(CollatedText text, KeyMaker make) const {
    auto& slot = storage_->keySlots[static_cast<std::size_t>(text)];
    std::uintptr_t key = 0;
    const auto& f = fields();
    const std::string& source = text == CollatedText::name   ? f.name
                                : text == CollatedText::type ? f.type
                                                             : f.path;
    char buffer[fileItemKeyBuffer];
    std::string large;
    std::string_view bytes;
    // The maker returns the size it needs even when the buffer is too small. A size of 511 is used
    // straight from the stack; 512 leads to a second call with a buffer of 513 bytes.
    if (const auto size = make(source, std::span(buffer)); size < sizeof buffer) {
        bytes = {buffer, size};
    } else {
        large.resize(size + 1);
        make(source, std::span(large));
        bytes = {large.data(), size};
    }
    const std::uintptr_t made = Key::make(bytes, f.isDirectory);
    // Two threads may key the same item at once: both store the same prefix, the first one's
    // key stays.
    slot.prefix.store(fileItemKeyPrefix(bytes), std::memory_order_relaxed);
    if (slot.key.compare_exchange_strong(key, made, std::memory_order_acq_rel))
        return made;
    // Another thread was first: the failed exchange has put its key into the local variable, and
    // the one made here was never visible to others, so it can be freed at once.
    Key::release(made);
    return key;
}

bool FileItem::isNavigable() const noexcept {
    // While it is unknown whether a folder is a package, it counts as navigable.
    return storage_->isDirectory && !storage_->isPackage.value_or(false);
}

// The order of the tests matters: a package that is also a folder shows as a package, and a link
// marked as a folder shows as a folder. The extension counts only after these.
std::string_view FileItem::symbol() const {
    const auto& f = *storage_;
    if (f.isPackage.value_or(false))
        return "app.fill";
    if (f.isDirectory)
        return "folder.fill";
    if (f.isSymlink)
        return "link";
    std::string extension(PathText::extension(f.path));
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    struct Rule {
        std::array<std::string_view, 6> extensions;
        std::string_view symbol;
    };
    static constexpr std::array<Rule, 6> rules{{
        {{"png", "jpg", "jpeg", "heic", "gif", "svg"}, "photo"},
        {{"mp4", "mov", "mkv"}, "film"},
        {{"mp3", "m4a", "wav", "flac"}, "music.note"},
        {{"zip", "tar", "gz", "bz2", "xz"}, "doc.zipper"},
        {{"swift", "json", "html", "css", "js", "py"}, "chevron.left.forwardslash.chevron.right"},
        {{"pdf"}, "doc.richtext"},
    }};
    // Rules with fewer than six extensions are filled up with empty texts. Without this test a
    // name without extension would match the first such rule and show as "film".
    if (!extension.empty())
        for (const auto& rule : rules)
            if (std::find(rule.extensions.begin(), rule.extensions.end(), extension) !=
                rule.extensions.end())
                return rule.symbol;
    return "doc";
}

} // namespace ferrowin

namespace {

struct Hasher {
    std::size_t seed = 0;
    template <class T>
    void add(const T& value) {
        // Mixing in shifted copies of the seed makes the order count, so swapping the values of
        // two fields normally gives another hash.
        seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    }
    template <class T>
    void add(const std::optional<T>& value) {
        // Presence is hashed first, so that an absent value and a present zero or empty text feed
        // different input.
        add(value.has_value());
        if (value)
            add(*value);
    }
};

} // namespace

// Equal items must hash equally, so a field may be added here only if the comparison of items
// looks at it too.
std::size_t
std::hash<ferrowin::FileItem>::operator()(const ferrowin::FileItem& item) const noexcept {
    Hasher h;
    const auto& f = item.fields();
    h.add(f.path), h.add(f.name), h.add(f.isDirectory), h.add(f.isSymlink), h.add(f.isPackage);
    h.add(f.hidden), h.add(f.size), h.add(f.modified), h.add(f.created), h.add(f.accessed);
    h.add(f.owner), h.add(f.group), h.add(f.ownerName), h.add(f.groupName), h.add(f.permissions);
    h.add(f.filesystemDevice), h.add(f.folderDevice), h.add(f.folderIdentity);
    h.add(f.parentIdentity), h.add(f.canDelete), h.add(f.thumbnailLocation);
    h.add(f.thumbnailEligible), h.add(f.thumbnailSize), h.add(f.thumbnailVersion);
    h.add(f.metadataComplete), h.add(f.metadataVersion), h.add(f.entryIdentity);
    h.add(f.typeIsResolved), h.add(f.typeIdentifier), h.add(f.type);
    return h.seed;
}

FERROWIN_JSON_INSTANTIATE(ferrowin::FileItem);
