#pragma once
// One directory entry, the row of every listing. Items move in bulk between listings, caches and
// events, so a FileItem is one counted reference to its fields: copying shares them, reading
// never copies, and the first write to a shared item copies the fields first.

#include "Codec/JsonCodec.hpp"
#include "Model/ThumbnailLocation.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ferrowin {

// Items travel in batches of at most this many: a worker's "batch" events and a listing's
// requests for missing details alike.
inline constexpr std::size_t fileItemBatchSize = 256;

// A detail field left absent has not arrived yet; it never means false or zero.
struct FileItemFields {
    std::string path;
    std::string name;
    bool isDirectory = false;
    bool isSymlink = false;
    std::optional<bool> isPackage;
    bool hidden = false;
    std::int64_t size = 0;
    double modified = 0;
    double created = 0;
    double accessed = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::optional<std::string> ownerName;
    std::optional<std::string> groupName;
    std::uint16_t permissions = 0; // permission and special bits, never file-type bits
    std::optional<std::int64_t> filesystemDevice;
    std::optional<std::int64_t> folderDevice;  // folders only
    std::optional<std::string> folderIdentity; // folders only
    std::optional<std::string> parentIdentity;
    std::optional<bool> canDelete;
    std::optional<ThumbnailLocation> thumbnailLocation;
    std::optional<bool> thumbnailEligible;
    std::optional<std::int64_t> thumbnailSize;
    std::optional<std::string> thumbnailVersion;
    std::optional<bool> metadataComplete;
    std::optional<std::string> metadataVersion;
    std::optional<std::string> entryIdentity;
    std::optional<bool> typeIsResolved;
    std::optional<std::string> typeIdentifier;
    std::string type; // "Folder", "File", "Application", "Package" or the type's description
    // An item of the Trash: the path it was trashed from and when, from its Trash record.
    std::optional<std::string> trashOriginalPath;
    std::optional<double> trashDeletionDate;

    static constexpr auto jsonFields() {
        using F = FileItemFields;
        using json::field;
        return std::tuple{field("path", &F::path),
                          field("name", &F::name),
                          field("isDirectory", &F::isDirectory),
                          field("isSymlink", &F::isSymlink),
                          field("isPackage", &F::isPackage),
                          field("hidden", &F::hidden),
                          field("size", &F::size),
                          field("modified", &F::modified),
                          field("created", &F::created),
                          field("accessed", &F::accessed),
                          field("owner", &F::owner),
                          field("group", &F::group),
                          field("ownerName", &F::ownerName),
                          field("groupName", &F::groupName),
                          field("permissions", &F::permissions),
                          field("filesystemDevice", &F::filesystemDevice),
                          field("folderDevice", &F::folderDevice),
                          field("folderIdentity", &F::folderIdentity),
                          field("parentIdentity", &F::parentIdentity),
                          field("canDelete", &F::canDelete),
                          field("thumbnailLocation", &F::thumbnailLocation),
                          field("thumbnailEligible", &F::thumbnailEligible),
                          field("thumbnailSize", &F::thumbnailSize),
                          field("thumbnailVersion", &F::thumbnailVersion),
                          field("metadataComplete", &F::metadataComplete),
                          field("metadataVersion", &F::metadataVersion),
                          field("entryIdentity", &F::entryIdentity),
                          field("typeIsResolved", &F::typeIsResolved),
                          field("typeIdentifier", &F::typeIdentifier),
                          field("type", &F::type),
                          field("trashOriginalPath", &F::trashOriginalPath),
                          field("trashDeletionDate", &F::trashDeletionDate)};
    }
    bool operator==(const FileItemFields&) const = default;
};

// The texts of an item that sorts compare by collation.
enum class CollatedText { name, type, path };

class FileItem {
public:
    FileItem() : storage_(std::make_shared<Storage>()) {}
    explicit FileItem(FileItemFields fields)
        : storage_(std::make_shared<Storage>(std::move(fields))) {}

    // A basic item: the name is the path's last component, hidden also when it starts with ".",
    // every optional field absent.
    static FileItem make(std::string path, bool isDirectory, bool isSymlink, bool hidden,
                         std::int64_t size, double modified, double created, double accessed,
                         std::uint32_t owner, std::uint32_t group, std::uint16_t permissions,
                         std::string type);

    const FileItemFields& fields() const noexcept { return *storage_; }
    const FileItemFields* operator->() const noexcept { return storage_.get(); }
    // The fields for writing; a private copy first when another item shares them.
    FileItemFields& edit();

    // Writes a text's collation key into `out` when it fits with a closing zero, and returns the
    // key's length either way (text::collationKey; Text/ItemOrder.hpp passes it).
    using KeyMaker = std::size_t (*)(std::string_view text, std::span<char> out);

    // The collation key of one text, made by `make` at its first use and kept with the fields
    // that share it, so that sorting compares bytes. Every caller passes the one collation.
    // Safe from any thread.
    std::string_view collationKey(CollatedText text, KeyMaker make) const;

    // What a sort by one collated text reads of an item, all from the head of its storage but
    // the key bytes: the key's first eight bytes as one big-endian number (zero-padded; keys
    // hold no zero byte, so a shorter key still orders before every longer key it begins),
    // and isDirectory as it was when the key was made (edit() forgets the keys).
    // The bytes are read only when the prefixes tie.
    struct SortingKey;
    SortingKey sortingKey(CollatedText text, KeyMaker make) const;

    // The hash by which every table of rows finds a path.
    static std::size_t hashOfPath(std::string_view path) noexcept {
        return std::hash<std::string_view>{}(path);
    }
    // hashOfPath of the item's path, made at its first use and kept with the fields, so that
    // the tables a row passes through on its way to a view hash its path once. Safe from any
    // thread.
    std::size_t pathHash() const noexcept {
        const auto hash = storage_->pathHash.load(std::memory_order_relaxed);
        return hash ? hash : makePathHash();
    }

    // The text the item was read from, while a listing's writer may still store it as it came:
    // only items of a helper's frames keep it (KeepingTexts), and edit() drops it, so that it
    // is always the text of these very fields. Whoever takes it owns it; a second taker gets an
    // empty one.
    class Text {
    public:
        Text() = default;
        Text(Text&& other) noexcept : kept_(std::exchange(other.kept_, 0)) {}
        Text& operator=(Text&& other) noexcept {
            std::swap(kept_, other.kept_);
            return *this;
        }
        ~Text() {
            if (kept_)
                Key::release(kept_);
        }
        explicit operator bool() const noexcept { return kept_ != 0; }
        std::string_view bytes() const noexcept {
            const Key* key = Key::of(kept_);
            return {key->bytes, key->size};
        }

    private:
        friend class FileItem;
        explicit Text(std::uintptr_t kept) : kept_(kept) {}
        std::uintptr_t kept_ = 0;
    };
    Text takeText() const noexcept {
        return Text(storage_->text.exchange(0, std::memory_order_acq_rel));
    }
    void dropText() const noexcept {
        if (storage_->text.load(std::memory_order_relaxed))
            takeText();
    }
    // While one lives, the items this thread reads in a forward pass keep their text.
    class KeepingTexts {
    public:
        KeepingTexts() noexcept : outer_(std::exchange(keepingTexts, true)) {}
        ~KeepingTexts() { keepingTexts = outer_; }
        KeepingTexts(const KeepingTexts&) = delete;
        KeepingTexts& operator=(const KeepingTexts&) = delete;

    private:
        bool outer_;
    };
    static bool keepsTexts() noexcept { return keepingTexts; }

    const std::string& id() const noexcept { return storage_->path; }
    // A folder that is not a package: entered when opened, expandable, a drop target.
    bool isNavigable() const noexcept;
    // The symbol name drawn for the item.
    std::string_view symbol() const;

    friend bool operator==(const FileItem& a, const FileItem& b) {
        return a.storage_ == b.storage_ || a.fields() == b.fields();
    }

private:
    // A key: its length, then its bytes, in one allocation.
    struct Key {
        std::uint32_t size;
        char bytes[1];

        // A new key, its address tagged with the folder flag.
        static std::uintptr_t make(std::string_view key, bool folder);
        static void release(std::uintptr_t tagged) noexcept;
        static const Key* of(std::uintptr_t tagged) noexcept {
            return reinterpret_cast<const Key*>(tagged & ~std::uintptr_t(1));
        }
    };
    // One text's key and its prefix, sixteen bytes on one cache line. The pointer's lowest bit
    // carries the folder flag (a key is aligned to more than one byte).
    struct alignas(16) KeySlot {
        std::atomic<std::uintptr_t> key{0};
        std::atomic<std::uint64_t> prefix{0};
    };
    // The slots come first, so that a sort finds them next to the storage's start, far from the
    // fields it reads only on ties.
    struct KeySlots {
        mutable std::array<KeySlot, 3> keySlots;
        // Zero until made (a hash of zero is made again at every use).
        mutable std::atomic<std::size_t> pathHash{0};
        // The kept text (a Key), zero when none is kept.
        mutable std::atomic<std::uintptr_t> text{0};
    };
    struct Storage : KeySlots, FileItemFields {
        // Provided, so that make_shared does not zero the whole storage before its members'
        // own initializers run: every member has one.
        Storage() {}
        explicit Storage(FileItemFields fields) : FileItemFields(std::move(fields)) {}
        Storage(const Storage&) = delete;
        Storage& operator=(const Storage&) = delete;
        ~Storage() { forgetKeys(); }
        void forgetKeys() noexcept;
    };
    // The slot's key, made when it has none; tagged with the folder flag. A sort asks for keys
    // that exist: that path stays inline.
    std::uintptr_t keyOf(CollatedText text, KeyMaker make) const {
        const auto key =
            storage_->keySlots[static_cast<std::size_t>(text)].key.load(std::memory_order_acquire);
        return key ? key : makeKey(text, make);
    }
    std::uintptr_t makeKey(CollatedText text, KeyMaker make) const;
    std::size_t makePathHash() const noexcept;

    // Kept by the codec once the fields are read from `text`.
    friend struct json::Codec<FileItem>;
    void keepText(std::string_view text) {
        storage_->text.store(Key::make(text, false), std::memory_order_release);
    }
    static inline thread_local bool keepingTexts = false;

    std::shared_ptr<Storage> storage_;
};

struct FileItem::SortingKey {
    std::uint64_t prefix;
    bool folder;
    const Key* key;

    std::string_view bytes() const noexcept { return {key->bytes, key->size}; }
};

inline std::string_view FileItem::collationKey(CollatedText text, KeyMaker make) const {
    const Key* key = Key::of(keyOf(text, make));
    return {key->bytes, key->size};
}

inline FileItem::SortingKey FileItem::sortingKey(CollatedText text, KeyMaker make) const {
    const std::uintptr_t tagged = keyOf(text, make);
    const auto& slot = storage_->keySlots[static_cast<std::size_t>(text)];
    return {slot.prefix.load(std::memory_order_relaxed), (tagged & 1) != 0, Key::of(tagged)};
}

namespace json {
template <>
struct Codec<FileItem> {
    static void write(JsonWriter& w, const FileItem& v) {
        Codec<FileItemFields>::write(w, v.fields());
    }
    static FileItem read(Element e) { return FileItem(Codec<FileItemFields>::read(e)); }
    static FileItem readForward(Value& v) {
        FileItem item;
        if (!FileItem::keepsTexts()) {
            readFieldsForward(v, item.edit());
            return item;
        }
        const auto text =
            v.readKeepingText([&item](Value& value) { readFieldsForward(value, item.edit()); });
        item.keepText(text);
        return item;
    }
};
} // namespace json

} // namespace ferrowin

template <>
struct std::hash<ferrowin::FileItem> {
    std::size_t operator()(const ferrowin::FileItem& item) const noexcept;
};

FERROWIN_JSON_EXTERN(ferrowin::FileItem);
