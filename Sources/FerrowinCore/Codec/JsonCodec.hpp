#pragma once
// The JSON form of plain value records. A record lists its fields once, in declaration order,
// in a static jsonFields(); that one list drives both encoding and decoding:
//
//     static constexpr auto jsonFields() {
//         return std::tuple{json::field("path", &FileItem::path),
//                           json::field("size", &FileItem::size)};   // std::optional: optional
//     }
//
// Required members that are missing or null fail the record; optional members (std::optional)
// are written only when present and read as absent when missing or null; defaulted members
// keep their default when missing or null; unknown keys are ignored. Enumerations name their
// text values through an ADL function jsonNames(E) returning pairs of value and text.

#include "Codec/JsonError.hpp"
#include "Codec/JsonReader.hpp"
#include "Codec/JsonWriter.hpp"

#include <array>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ferrowin {
class Uuid;
}

namespace ferrowin::json {

template <class T, class Enable = void>
struct Codec;

template <class T>
void write(JsonWriter& writer, const T& value) {
    Codec<T>::write(writer, value);
}

template <class T>
T read(Element element) {
    return Codec<T>::read(element);
}

// Whether the type reads in a forward pass; any other type inside one is read from a tree.
template <class T>
concept ReadsForward = requires(Value& value) {
    Codec<T>::readForward(value);
};

template <class T>
T readForward(Value& value) {
    if constexpr (ReadsForward<T>)
        return Codec<T>::readForward(value);
    else
        return Codec<T>::read(value.tree());
}

// Whether the type reads in a forward pass into a value made by its default constructor, so
// that an array's item is read in its own slot, with no temporary to move and destroy.
template <class T>
concept ReadsInPlace = requires(Value& value, T& out) {
    Codec<T>::readForwardInto(value, out);
};

template <class T>
void readForwardInto(Value& value, T& out) {
    if constexpr (ReadsInPlace<T>)
        Codec<T>::readForwardInto(value, out);
    else
        out = readForward<T>(value);
}

namespace detail {

// A field's own codec, or, for the default one, the shared instantiation of write and read, so
// that a record whose header declares it extern is compiled once, in its own source.
template <class C, class V>
void writeWith(JsonWriter& writer, const V& value) {
    if constexpr (std::is_same_v<C, Codec<V>>)
        json::write(writer, value);
    else
        C::write(writer, value);
}

template <class C, class V>
V readWith(Element element) {
    if constexpr (std::is_same_v<C, Codec<V>>)
        return json::read<V>(element);
    else
        return C::read(element);
}

template <class C, class V>
V readForwardWith(Value& value) {
    if constexpr (std::is_same_v<C, Codec<V>>)
        return json::readForward<V>(value);
    else if constexpr (requires { C::readForward(value); })
        return C::readForward(value);
    else
        return C::read(value.tree());
}

} // namespace detail

// ---- fields -------------------------------------------------------------------------------

enum class Presence { required, optional, defaulted };

template <class T>
struct OptionalTraits : std::false_type {
    using Value = T;
};
template <class T>
struct OptionalTraits<std::optional<T>> : std::true_type {
    using Value = T;
};

template <class Record, class Member, class ValueCodec>
struct Field {
    std::string_view key;
    Member Record::*member;
    Presence presence;
};

template <class C, class T>
using CodecOr = std::conditional_t<std::is_void_v<C>, Codec<T>, C>;

// A member that must be present, or, when it is a std::optional, may be absent.
template <class C = void, class Record, class Member>
constexpr auto field(std::string_view key, Member Record::*member) {
    using Traits = OptionalTraits<Member>;
    return Field<Record, Member, CodecOr<C, typename Traits::Value>>{
        key, member, Traits::value ? Presence::optional : Presence::required};
}

// A member whose default stands when the key is missing or null.
template <class C = void, class Record, class Member>
constexpr auto defaulted(std::string_view key, Member Record::*member) {
    return Field<Record, Member, CodecOr<C, Member>>{key, member, Presence::defaulted};
}

template <class T>
concept Record = requires {
    T::jsonFields();
};

template <class T>
concept NamedEnum = std::is_enum_v<T> && requires(T value) {
    jsonNames(value);
};

namespace detail {

struct Member {
    std::string_view key;
    Element value;
};

// Members of one object; encoders write fields in order, so lookups start where the last ended.
class Members {
public:
    explicit Members(Object object) {
        object.forEach([this](std::string_view key, Element value) {
            if (count_ < inlineCapacity)
                inline_[count_] = Member{key, value};
            else {
                if (spill_.empty())
                    spill_.assign(inline_.begin(), inline_.end());
                spill_.push_back(Member{key, value});
            }
            ++count_;
        });
    }

    const Member* find(std::string_view key) {
        const Member* all = spill_.empty() ? inline_.data() : spill_.data();
        for (std::size_t n = 0; n < count_; ++n) {
            const std::size_t i = (cursor_ + n) % count_;
            if (all[i].key == key) {
                cursor_ = i + 1;
                return &all[i];
            }
        }
        return nullptr;
    }

private:
    static constexpr std::size_t inlineCapacity = 48;
    std::array<Member, inlineCapacity> inline_{};
    std::vector<Member> spill_;
    std::size_t count_ = 0;
    std::size_t cursor_ = 0;
};

template <class T>
inline constexpr std::size_t fieldCount = std::tuple_size_v<decltype(T::jsonFields())>;

// A record's keys quoted with their colons, made once per type, so that each is one append.
template <class T>
inline constexpr auto quotedKeys = std::apply(
    [](const auto&... f) { return std::array<QuotedKey, sizeof...(f)>{QuotedKey::of(f.key)...}; },
    T::jsonFields());

template <class R, class M, class C>
void writeField(JsonWriter& writer, const R& record, const Field<R, M, C>& f,
                const QuotedKey& quotedKey) {
    const M& value = record.*(f.member);
    if constexpr (OptionalTraits<M>::value) {
        if (!value)
            return;
        writer.quotedKey(quotedKey, f.key);
        writeWith<C>(writer, *value);
    } else {
        writer.quotedKey(quotedKey, f.key);
        writeWith<C>(writer, value);
    }
}

template <class R, class M, class C>
void readField(Members& members, R& record, const Field<R, M, C>& f) {
    const Member* member = members.find(f.key);
    if (!member || isNull(member->value)) {
        if (f.presence == Presence::required)
            throw JsonError(std::string(f.key), "required member is missing");
        return;
    }
    try {
        if constexpr (OptionalTraits<M>::value)
            (record.*(f.member))
                .emplace(readWith<C, typename OptionalTraits<M>::Value>(member->value));
        else
            record.*(f.member) = readWith<C, M>(member->value);
    } catch (const JsonError& e) {
        throw e.within(f.key);
    }
}

// The same in a forward pass; what it throws only ends the pass.
template <class R, class M, class C>
void readFieldForward(Value& value, R& record, const Field<R, M, C>& f) {
    if (value.readNull()) {
        if (f.presence == Presence::required)
            throw JsonError(std::string(f.key), "required member is missing");
        return;
    }
    using V = typename OptionalTraits<M>::Value;
    // A string goes straight from the text into its field, without a temporary between.
    constexpr bool plainString = std::is_same_v<V, std::string> && std::is_same_v<C, Codec<V>>;
    if constexpr (plainString && OptionalTraits<M>::value)
        (record.*(f.member)).emplace(value.readString());
    else if constexpr (plainString)
        (record.*(f.member)).assign(value.readString());
    else if constexpr (OptionalTraits<M>::value)
        (record.*(f.member)).emplace(readForwardWith<C, V>(value));
    else
        record.*(f.member) = readForwardWith<C, M>(value);
}

template <class T>
constexpr auto fieldKeys() {
    return std::apply(
        [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
        T::jsonFields());
}

template <class T>
constexpr std::uint64_t requiredFields() {
    std::uint64_t mask = 0, bit = 1;
    std::apply(
        [&](const auto&... f) {
            ((mask |= f.presence == Presence::required ? bit : 0, bit <<= 1), ...);
        },
        T::jsonFields());
    return mask;
}

template <class T, std::size_t I>
void readFieldNumbered(Value& value, void* record) {
    static constexpr auto fields = T::jsonFields();
    readFieldForward(value, *static_cast<T*>(record), std::get<I>(fields));
}

// Each field's forward reader by its index.
template <class T>
inline constexpr auto fieldReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Value::FieldReader, sizeof...(I)>{&readFieldNumbered<T, I>...};
}
(std::make_index_sequence<fieldCount<T>>{});

// Which fields the pass reads in place: booleans, strings, 64-bit integers, doubles,
// identifiers and lists of strings, optional or not, and plain integers of the common narrower
// widths, of the default codec.
template <class R, class M, class C>
constexpr Value::FieldKind fieldKind(const Field<R, M, C>&) {
    using V = typename OptionalTraits<M>::Value;
    using K = Value::FieldKind;
    constexpr bool optional = OptionalTraits<M>::value;
    if constexpr (!std::is_same_v<C, Codec<V>>)
        return K::reader;
    else if constexpr (std::is_same_v<V, bool>)
        return optional ? K::optionalBoolean : K::boolean;
    else if constexpr (std::is_same_v<V, std::string>)
        return optional ? K::optionalString : K::string;
    else if constexpr (std::is_same_v<V, std::int64_t>)
        return optional ? K::optionalInt64 : K::int64;
    else if constexpr (std::is_same_v<V, double>)
        return optional ? K::optionalNumber : K::number;
    else if constexpr (std::is_same_v<V, Uuid>)
        return optional ? K::optionalUuid : K::uuid;
    else if constexpr (std::is_same_v<V, std::vector<std::string>>)
        return optional ? K::optionalStrings : K::strings;
    else if constexpr (optional)
        return K::reader;
    else if constexpr (std::is_same_v<V, std::int32_t>)
        return K::int32;
    else if constexpr (std::is_same_v<V, std::uint32_t>)
        return K::uint32;
    else if constexpr (std::is_same_v<V, std::uint16_t>)
        return K::uint16;
    else
        return K::reader;
}

template <class T>
inline constexpr auto fieldKinds = std::apply(
    [](const auto&... f) { return std::array<Value::FieldKind, sizeof...(f)>{fieldKind(f)...}; },
    T::jsonFields());

} // namespace detail

// ---- codecs -------------------------------------------------------------------------------

template <>
struct Codec<bool> {
    static void write(JsonWriter& w, bool v) { w.boolean(v); }
    static bool read(Element e) { return readBool(e); }
    static bool readForward(Value& v) { return v.readBool(); }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static void write(JsonWriter& w, T v) {
        if constexpr (std::is_signed_v<T>)
            w.integer(v);
        else
            w.unsignedInteger(v);
    }
    static T read(Element e) {
        if constexpr (std::is_signed_v<T>)
            return fitted(readInt64(e));
        else
            return fitted(readUInt64(e));
    }
    static T readForward(Value& v) {
        if constexpr (std::is_signed_v<T>)
            return fitted(v.readInt64());
        else
            return fitted(v.readUInt64());
    }

private:
    template <class N>
    static T fitted(N v) {
        if constexpr (std::is_signed_v<T>) {
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
                throw JsonError("number does not fit");
            return static_cast<T>(v);
        } else {
            if (v > std::numeric_limits<T>::max())
                throw JsonError("number does not fit");
            return static_cast<T>(v);
        }
    }
};

template <>
struct Codec<double> {
    static void write(JsonWriter& w, double v) { w.number(v); }
    static double read(Element e) { return readDouble(e); }
    static double readForward(Value& v) { return v.readDouble(); }
};

template <>
struct Codec<std::string> {
    static void write(JsonWriter& w, const std::string& v) { w.string(v); }
    static std::string read(Element e) { return std::string(readString(e)); }
    static std::string readForward(Value& v) { return std::string(v.readString()); }
};

template <class T>
struct Codec<std::vector<T>> {
    static void write(JsonWriter& w, const std::vector<T>& v) {
        w.beginArray();
        for (const auto& item : v)
            json::write(w, item);
        w.endArray();
    }
    static std::vector<T> read(Element e) {
        const auto array = readArray(e);
        std::vector<T> out;
        out.reserve(array.size());
        array.forEach([&out](Element item) {
            try {
                out.push_back(json::read<T>(item));
            } catch (const JsonError& error) {
                throw error.within("[" + std::to_string(out.size()) + "]");
            }
        });
        return out;
    }
    static std::vector<T> readForward(Value& v) {
        // Arrays of one type tend to repeat their length (a listing's batches, a frame's rows):
        // room for as many items as the last one saves regrowing and moving the items, and an
        // array much shorter gives the room back. The room is made after the items, so that
        // their small blocks reuse those the last array's items freed before a large request
        // has the allocator merge them.
        thread_local std::vector<T> room;
        constexpr std::size_t largestRoom = (std::size_t(1) << 20) / sizeof(T);
        std::vector<T> out = std::move(room);
        if constexpr (ReadsInPlace<T>)
            v.forEachItem(
                [&out](Value& item) { json::readForwardInto<T>(item, out.emplace_back()); });
        else if constexpr (std::is_same_v<T, std::string>)
            v.forEachItem([&out](Value& item) { out.emplace_back(item.readString()); });
        else
            v.forEachItem([&out](Value& item) { out.push_back(json::readForward<T>(item)); });
        room.reserve(std::min(out.size(), largestRoom));
        if (out.capacity() / 2 > out.size())
            out.shrink_to_fit();
        return out;
    }
};

// A set travels as an array; duplicates in the text merge.
template <class T>
struct Codec<std::set<T>> {
    static void write(JsonWriter& w, const std::set<T>& v) {
        w.beginArray();
        for (const auto& item : v)
            json::write(w, item);
        w.endArray();
    }
    static std::set<T> read(Element e) {
        auto items = Codec<std::vector<T>>::read(e);
        return std::set<T>(std::make_move_iterator(items.begin()),
                           std::make_move_iterator(items.end()));
    }
    static std::set<T> readForward(Value& v) {
        auto items = Codec<std::vector<T>>::readForward(v);
        return std::set<T>(std::make_move_iterator(items.begin()),
                           std::make_move_iterator(items.end()));
    }
};

template <class T>
struct Codec<std::map<std::string, T>> {
    static void write(JsonWriter& w, const std::map<std::string, T>& v) {
        w.beginObject();
        for (const auto& [key, item] : v) {
            w.key(key);
            json::write(w, item);
        }
        w.endObject();
    }
    static std::map<std::string, T> read(Element e) {
        std::map<std::string, T> out;
        readObject(e).forEach([&out](std::string_view key, Element item) {
            try {
                out.insert_or_assign(std::string(key), json::read<T>(item));
            } catch (const JsonError& error) {
                throw error.within(key);
            }
        });
        return out;
    }
    static std::map<std::string, T> readForward(Value& v) {
        std::map<std::string, T> out;
        v.forEachMember([&out](std::string_view key, Value& item) {
            out.insert_or_assign(std::string(key), json::readForward<T>(item));
        });
        return out;
    }
};

template <NamedEnum E>
struct Codec<E> {
    static void write(JsonWriter& w, E v) {
        for (const auto& [value, name] : jsonNames(E{}))
            if (value == v)
                return w.string(name);
        throw JsonError("Unable to encode an enumeration value without a name");
    }
    static E read(Element e) { return named(readString(e)); }
    static E readForward(Value& v) { return named(v.readString()); }

private:
    static E named(std::string_view text) {
        for (const auto& [value, name] : jsonNames(E{}))
            if (name == text)
                return value;
        throw JsonError("unknown value \"" + std::string(text) + "\"");
    }
};

// Text of an enumeration value, for messages and keys.
template <NamedEnum E>
std::string_view nameOf(E v) {
    for (const auto& [value, name] : jsonNames(E{}))
        if (value == v)
            return name;
    return {};
}

// The enumeration value whose text is exactly `text` (case-sensitive); nullopt for any other.
template <NamedEnum E>
std::optional<E> valueNamed(std::string_view text) {
    for (const auto& [value, name] : jsonNames(E{}))
        if (name == text)
            return value;
    return std::nullopt;
}

// A record's fields in both directions; records whose decoding also repairs or normalises
// specialise Codec and call these.
template <Record T>
void writeFields(JsonWriter& w, const T& v) {
    static constexpr auto fields = T::jsonFields();
    constexpr const auto& keys = detail::quotedKeys<T>;
    w.beginObject();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (detail::writeField(w, v, std::get<I>(fields), keys[I]), ...);
    }
    (std::make_index_sequence<detail::fieldCount<T>>{});
    w.endObject();
}

template <Record T>
T readFields(Element e) {
    static constexpr auto fields = T::jsonFields();
    detail::Members members(readObject(e));
    T v{};
    std::apply([&](const auto&... f) { (detail::readField(members, v, f), ...); }, fields);
    return v;
}

// The same in a forward pass, into a default record: each member read into its field as the
// text gives it. A key met twice ends the pass, since the tree reads the first.
template <Record T>
void readFieldsForward(Value& value, T& v) {
    static_assert(detail::fieldCount<T> <= 64);
    static constexpr auto names = detail::fieldKeys<T>();
    constexpr std::uint64_t required = detail::requiredFields<T>();
    static constexpr Value::RecordFields record{
        detail::quotedKeys<T>.data(), names.data(),          detail::fieldReaders<T>.data(),
        detail::fieldKinds<T>.data(), detail::fieldCount<T>, required};
    static constexpr auto fields = T::jsonFields();
    const auto places = std::apply(
        [&v](const auto&... f) { return std::array<void*, sizeof...(f)>{&(v.*(f.member))...}; },
        fields);
    const std::uint64_t seen = value.readFields(record, places.data(), &v);
    if ((seen & required) != required)
        throw JsonError("required member is missing");
}

template <Record T>
T readFieldsForward(Value& value) {
    T v{};
    readFieldsForward(value, v);
    return v;
}

template <Record T>
struct Codec<T> {
    static void write(JsonWriter& w, const T& v) { writeFields(w, v); }
    static T read(Element e) { return readFields<T>(e); }
    static T readForward(Value& v) { return readFieldsForward<T>(v); }
    static void readForwardInto(Value& v, T& out) { readFieldsForward(v, out); }
};

// ---- whole texts --------------------------------------------------------------------------

template <class T>
std::string encode(const T& value, bool escapeSlashes = true) {
    JsonWriter writer(escapeSlashes);
    write(writer, value);
    return writer.take();
}

// Read in one forward pass where the type allows, else, or when the pass fails, from a tree.
template <class T>
T decode(std::string_view text) {
    if constexpr (ReadsForward<T>) {
        std::optional<T> value;
        if (readForward(text, [&value](Value& root) { value.emplace(json::readForward<T>(root)); }))
            return std::move(*value);
    }
    return read<T>(parse(text));
}

} // namespace ferrowin::json

// In a record's header, after its namespace: the record's codec is compiled once, in the source
// that says FERROWIN_JSON_INSTANTIATE, and nowhere else.
#define FERROWIN_JSON_EXTERN(T)                                                                    \
    extern template void ferrowin::json::write<T>(ferrowin::json::JsonWriter&, const T&);          \
    extern template T ferrowin::json::read<T>(ferrowin::json::Element);                            \
    extern template T ferrowin::json::readForward<T>(ferrowin::json::Value&);                      \
    extern template void ferrowin::json::readForwardInto<T>(ferrowin::json::Value&, T&)
#define FERROWIN_JSON_INSTANTIATE(T)                                                               \
    template void ferrowin::json::write<T>(ferrowin::json::JsonWriter&, const T&);                 \
    template T ferrowin::json::read<T>(ferrowin::json::Element);                                   \
    template T ferrowin::json::readForward<T>(ferrowin::json::Value&);                             \
    template void ferrowin::json::readForwardInto<T>(ferrowin::json::Value&, T&)
