#pragma once
// Parsing JSON text into a read-only tree, nested at most 64 deep, and reading its values with
// the codec's errors. The tree is simdjson's; only JsonReader.cpp sees it, so that the codec
// costs its users nothing of the parser.

#include "JsonError.hpp"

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

} // namespace ferrowin::json
