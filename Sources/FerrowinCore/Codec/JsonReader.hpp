#pragma once
// Parsing JSON text into a read-only tree, nested at most 64 deep, and reading its values with
// the codec's errors; and reading a text in one forward pass without a tree. The tree is
// simdjson's; only JsonReader.cpp sees it, so that the codec costs its users nothing of the
// parser. The forward pass is our own, strict reader of the text in place.

#include "Codec/JsonError.hpp"
#include "Codec/QuotedKey.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace ferrowin::json {

inline constexpr std::size_t maxDepth = 64;

// One value of a parsed text: a position in this thread's tree, cheap to copy.
class Element {
public:
    Element() = default;

private:
    friend struct ElementAccess;
    const void* document_ = nullptr;
    std::size_t index_ = 0;
};

// An element known to be an object.
class Object {
public:
    explicit Object(Element element) : element_(element) {}

    std::size_t size() const;
    // The value of the member `key`, if the object has one.
    std::optional<Element> find(std::string_view key) const;
    // Calls visit(key, value) for every member, in the order of the text.
    template <class F>
    void forEach(F&& visit) const {
        visitMembers(element_, &visit, [](void* context, std::string_view key, Element value) {
            (*static_cast<std::remove_reference_t<F>*>(context))(key, value);
        });
    }

private:
    using MemberVisit = void (*)(void* context, std::string_view key, Element value);
    static void visitMembers(Element object, void* context, MemberVisit visit);
    Element element_;
};

// An element known to be an array.
class Array {
public:
    explicit Array(Element element) : element_(element) {}

    std::size_t size() const;
    // Calls visit(item) for every item, in order.
    template <class F>
    void forEach(F&& visit) const {
        visitItems(element_, &visit, [](void* context, Element item) {
            (*static_cast<std::remove_reference_t<F>*>(context))(item);
        });
    }

private:
    using ItemVisit = void (*)(void* context, Element item);
    static void visitItems(Element array, void* context, ItemVisit visit);
    Element element_;
};

// Parses the text with this thread's parser. The tree stays valid until the thread parses
// again, so readers copy what they keep.
Element parse(std::string_view text);

bool isNull(Element element) noexcept;
bool isObject(Element element) noexcept;
bool isArray(Element element) noexcept;
bool readBool(Element element);
std::int64_t readInt64(Element element);
std::uint64_t readUInt64(Element element);
double readDouble(Element element);
std::string_view readString(Element element);
Object readObject(Element element);
Array readArray(Element element);

// The element's text in compact form.
std::string minified(Element element);

// Whether the bytes are valid UTF-8.
bool validUtf8(std::string_view text) noexcept;

// ---- one forward pass ---------------------------------------------------------------------
//
// A value of a text read in one forward pass: each value is read once, in the order of the
// text, and its strings are taken from the text itself or, when escaped, from this thread's
// buffer, valid until the thread reads its next text. A read that fails throws; the pass then
// gives up and the text is read again as a tree, whose errors are the codec's. So the pass
// refuses at least whatever the tree refuses: numbers read as integers only from integer
// literals, and every value a reader does not take is checked whole by skip().
//
// Where a pass stands in its text, and the room its escaped strings are unescaped into.
struct ForwardCursor {
    const char* at;
    const char* end;
    int depth = 0;
    char* strings; // room for every string of the text unescaped
};

class Value {
public:
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    // Whether the value is null; a null is consumed, any other value stays to be read.
    bool readNull() { return cursor_->at != cursor_->end && *cursor_->at == 'n' && takeNull(); }
    bool readBool();
    std::int64_t readInt64();
    std::uint64_t readUInt64();
    double readDouble();
    std::string_view readString();
    // Calls visit(key, value) for every member in the order of the text; visit reads or skips
    // the value.
    template <class F>
    void forEachMember(F&& visit) {
        visitMembers(&visit, [](void* context, std::string_view key, Value& value) {
            (*static_cast<std::remove_reference_t<F>*>(context))(key, value);
        });
    }
    // How a record's field is read: booleans, strings, numbers, identifiers, lists of strings
    // and their optionals with the default codec in place, through their field's address, any
    // other through the reader of its field.
    using FieldReader = void (*)(Value& value, void* record);
    enum class FieldKind : std::uint8_t {
        reader,
        boolean,
        optionalBoolean,
        string,
        optionalString,
        int64,
        optionalInt64,
        int32,
        uint32,
        uint16,
        number,
        optionalNumber,
        uuid,
        optionalUuid,
        strings,
        optionalStrings
    };
    struct RecordFields {
        const QuotedKey* quoted;
        const std::string_view* names;
        const FieldReader* readers;
        const FieldKind* kinds;
        std::size_t count;
        std::uint64_t required; // a null in these ends the pass
    };
    // Reads every member of a record whose keys are `names`, quoted as `quoted`, into the field
    // at places[index] or with readers[index](value, record); skips members of no field.
    // Encoders write fields in order, so the keys after the last one found are tried first, in
    // place. Returns the fields found as bits by index; a key met twice ends the pass, since
    // the tree reads the first.
    std::uint64_t readFields(const RecordFields& fields, void* const* places, void* record);
    // Calls visit(item) for every item, in order; visit reads the item.
    template <class F>
    void forEachItem(F&& visit) {
        visitItems(&visit, [](void* context, Value& item) {
            (*static_cast<std::remove_reference_t<F>*>(context))(item);
        });
    }
    // Reads the value with read(*this), which reads it whole, and returns the value's own text as
    // it stands in the text read, for a caller that keeps it.
    template <class F>
    std::string_view readKeepingText(F&& read) {
        const char* const start = cursor_->at;
        read(*this);
        return {start, std::size_t(cursor_->at - start)};
    }
    // Checks the value whole, as the tree parser would, and passes over it.
    void skip();
    // The value parsed alone as a tree, for readers written for one.
    Element tree();

private:
    friend struct ValueAccess;
    explicit Value(ForwardCursor& cursor) : cursor_(&cursor) {}
    using MemberVisit = void (*)(void* context, std::string_view key, Value& value);
    using ItemVisit = void (*)(void* context, Value& item);
    bool takeNull();
    void visitMembers(void* context, MemberVisit visit);
    void visitItems(void* context, ItemVisit visit);

    ForwardCursor* cursor_;
};

// Reads the text in one forward pass with read(Value& root), which reads the root whole; false
// when anything in the text does not read, and the caller reads the text as a tree instead.
template <class F>
bool readForward(std::string_view text, F&& read) {
    return readDocument(text, &read, [](void* context, Value& root) {
        (*static_cast<std::remove_reference_t<F>*>(context))(root);
    });
}
bool readDocument(std::string_view text, void* context, void (*read)(void*, Value&));

} // namespace ferrowin::json
