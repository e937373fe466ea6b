/*
 * Ties each event kind to the exact word that stands for it in an event. The enumerators are what
 * the program compares, and the table in jsonNames is where their words are spelled. Incoming
 * words go through eventKindNamed, which leaves it to the caller to handle a word it does not
 * know.
 */
#pragma once
// The kinds of event a helper sends, by the word an event carries.

#include "Codec/JsonCodec.hpp"

#include <iosfwd>
#include <optional>
#include <string_view>

namespace ferrowin {

enum class EventKind {
    directoryContext,
    batch,
    metadata,
    changed,
    descendantsChanged,
    watchReady,
    fileDrop,
    folderSelection,
    properties,
    applications,
    renamePreview,
    checksumProgress,
    checksumResult,
    checksumFailure,
    operationLocations,
    thumbnail,
    thumbnailInput,
    previewText,
    // A worker's archive helpers authenticate after the first of these is acknowledged, and work
    // on the archive starts after the second is; ArchivePhase tracks the steps.
    archiveStarting,
    archiveReady,
    progress,
    warning,
    conflict,
    // Two separate kinds whose words differ by one letter: a checksum stream accepts complete,
    // while the final record of a job travels as completed.
    complete,
    completed,
    cancelled,
    error,
};

constexpr auto jsonNames(EventKind) {
    using K = EventKind;
    using P = std::pair<K, std::string_view>;
    // The array takes its length from its entries, so an enumerator left out here still compiles
    // but has no word. Spelling is not uniform: the two archive words are in camel case, while
    // other compound words use hyphens. Sender and receiver must agree on each word exactly.
    return std::array{P{K::directoryContext, "directory-context"},
                      P{K::batch, "batch"},
                      P{K::metadata, "metadata"},
                      P{K::changed, "changed"},
                      P{K::descendantsChanged, "descendants-changed"},
                      P{K::watchReady, "watch-ready"},
                      P{K::fileDrop, "file-drop"},
                      P{K::folderSelection, "folder-selection"},
                      P{K::properties, "properties"},
                      P{K::applications, "applications"},
                      P{K::renamePreview, "rename-preview"},
                      P{K::checksumProgress, "checksum-progress"},
                      P{K::checksumResult, "checksum-result"},
                      P{K::checksumFailure, "checksum-failure"},
                      P{K::operationLocations, "operation-locations"},
                      P{K::thumbnail, "thumbnail"},
                      P{K::thumbnailInput, "thumbnail-input"},
                      P{K::previewText, "preview-text"},
                      P{K::archiveStarting, "archiveStarting"},
                      P{K::archiveReady, "archiveReady"},
                      P{K::progress, "progress"},
                      P{K::warning, "warning"},
                      P{K::conflict, "conflict"},
                      P{K::complete, "complete"},
                      P{K::completed, "completed"},
                      P{K::cancelled, "cancelled"},
                      P{K::error, "error"}};
}

// The kind an event's word names; nothing for a word of no known kind.
inline std::optional<EventKind> eventKindNamed(std::string_view word) {
    return json::valueNamed<EventKind>(word);
}

// The kind's word, for messages and test output.
std::ostream& operator<<(std::ostream& out, EventKind kind);

} // namespace ferrowin
