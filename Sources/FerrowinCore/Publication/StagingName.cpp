/*
 * Builds and recognizes the names of staged entries. The builders start from one marker and the
 * owner, then add either digits of a source's key, which come out the same on each run, or a fresh
 * UUID, which does not. The recognizers take a name apart again by its text alone, so a changed
 * length, separator or suffix has to be changed on both sides.
 */
#include "Publication/StagingName.hpp"

#include "Codec/Uuid.hpp"
#include "Model/OneOf.hpp"
#include "Model/StagingMarker.hpp"
#include "Publication/Checkpoint.hpp"

namespace ferrowin::StagingName {
namespace {

constexpr std::string_view marker = stagingMarker;
const std::string groupMarker = std::string(stagingMarker) + "group-";
constexpr std::size_t uuidLength = 36;
constexpr std::size_t keyLength = 20;

bool uuidText(std::string_view text) {
    return text.size() == uuidLength && Uuid::parse(std::string(text)).has_value();
}

// True for an empty text, so the caller checks the length first, as hiddenTail does.
bool hexDigits(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// The hidden tails that may follow ".tarnquill-<UUID>-".
bool hiddenTail(std::string_view tail) {
    if (oneOf(tail, {"archive.partial", "archive.partial.zip", "archive.partial.tar.xz"}))
        return true;
    if (tail.size() > uuidLength && uuidText(tail.substr(0, uuidLength)) &&
        oneOf(tail.substr(uuidLength), {folderPartial, artifactPartial}))
        return true;
    return tail.size() > keyLength && hexDigits(tail.substr(0, keyLength)) &&
           oneOf(tail.substr(keyLength), {partial, treePartial, linkPartial});
}

} // namespace

std::string prefix(std::string_view owner) {
    std::string name(marker);
    name.append(owner);
    name += '-';
    return name;
}

std::string keyed(std::string_view owner, std::string_view source, std::string_view suffix) {
    std::string name = prefix(owner);
    name += Checkpoint::recordKey(source).substr(0, keyLength);
    name.append(suffix);
    return name;
}

std::string unique(std::string_view owner, std::string_view suffix) {
    std::string name = prefix(owner);
    name += Uuid::random().text();
    name.append(suffix);
    return name;
}

std::string group(std::string_view owner) {
    std::string name(groupMarker);
    name.append(owner);
    name += '-';
    name += Uuid::random().text();
    name += partial;
    return name;
}

// For an owner that is a UUID, a name from group() does not match, since "group-" stands where the
// owner should.
bool owned(std::string_view name, std::string_view owner) {
    const std::string start = prefix(owner);
    return name.size() > start.size() && name.starts_with(start) && name.ends_with(partial);
}

bool hidden(std::string_view name) {
    const bool grouped = name.starts_with(groupMarker);
    // The group marker itself begins with the plain marker, so it is tested first; otherwise
    // "group-" would be read as the start of the owner's UUID.
    const std::string_view start = grouped ? std::string_view(groupMarker) : marker;
    if (!name.starts_with(start))
        return false;
    const std::string_view rest = name.substr(start.size());
    // The size test comes first because it makes both the substring and rest[36] valid.
    if (rest.size() <= uuidLength || !uuidText(rest.substr(0, uuidLength)) ||
        rest[uuidLength] != '-')
        return false;
    const std::string_view tail = rest.substr(uuidLength + 1);
    // A group tail is exactly 44 characters: 36 of UUID and 8 of ".partial".
    if (grouped)
        return tail.size() == uuidLength + std::string_view(partial).size() &&
               uuidText(tail.substr(0, uuidLength)) && tail.substr(uuidLength) == partial;
    return hiddenTail(tail);
}

} // namespace ferrowin::StagingName
