#include "FileItem.hpp"

#include "Model/PathText.hpp"
#include "Text/Collation.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <functional>

namespace ferrowin {

FileItem FileItem::make(std::string path, bool isDirectory, bool isSymlink, bool hidden,
                        std::int64_t size, double modified, double created, double accessed,
                        std::uint32_t owner, std::uint32_t group, std::uint16_t permissions,
                        std::string type) {
    FileItemFields f;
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
    return FileItem(std::move(f));
}

FileItemFields& FileItem::edit() {
    if (storage_.use_count() > 1)
        storage_ = std::make_shared<Storage>(fields());
    else
        storage_->forgetKeys(); // the texts may change now
    return *storage_;
}

struct FileItem::Key {
    std::uint32_t size;
    char bytes[1];

    static const Key* make(const std::string& key) {
        auto* k = static_cast<Key*>(::operator new(sizeof(Key) + key.size()));
        k->size = static_cast<std::uint32_t>(key.size());
        std::memcpy(k->bytes, key.data(), key.size());
        return k;
    }
    static void release(const Key* key) noexcept { ::operator delete(const_cast<Key*>(key)); }
};

void FileItem::Storage::forgetKeys() noexcept {
    // Only the sole owner forgets, so a slot seen empty stays empty: no exchange for it.
    for (auto& key : keys)
        if (key.load(std::memory_order_acquire))
            Key::release(key.exchange(nullptr, std::memory_order_acquire));
}

std::string_view FileItem::collationKey(CollatedText text) const {
    auto& slot = storage_->keys[static_cast<std::size_t>(text)];
    const Key* key = slot.load(std::memory_order_acquire);
    if (!key) {
        const auto& f = fields();
        const Key* made = Key::make(text::collationKey(text == CollatedText::name   ? f.name
                                                       : text == CollatedText::type ? f.type
                                                                                    : f.path));
        // Two threads may key the same item at once: the first one's key stays.
        if (slot.compare_exchange_strong(key, made, std::memory_order_acq_rel))
            key = made;
        else
            Key::release(made);
    }
    return {key->bytes, key->size};
}

bool FileItem::isNavigable() const noexcept {
    return storage_->isDirectory && !storage_->isPackage.value_or(false);
}

std::string_view FileItem::symbol() const {
    const auto& f = *storage_;
    if (f.isPackage.value_or(false))
        return "app.fill";
    if (f.isDirectory)
        return "folder.fill";
    if (f.isSymlink)
        return "link";
    std::string extension(PathText::extension(f.path));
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
        seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    }
    template <class T>
    void add(const std::optional<T>& value) {
        add(value.has_value());
        if (value)
            add(*value);
    }
};

} // namespace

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
