/*
 * Converts between property list bytes, binary or XML, and Value trees, with libplist doing the
 * parsing and the writing. Reading inspects the raw bytes first, by checkXmlNesting() or
 * BinaryChecker, then lets the library parse them, and toValue() copies the nodes into a Value.
 * Writing goes the other way: fromValue() builds a node tree, refusing values a list cannot hold,
 * and the library serializes it. The file variants wrap the in-memory ones and add the path to the
 * errors of the conversion. Library nodes are held by PlistPtr until a parent node takes them
 * over.
 */
#include "base/PropertyList.h"

#include <plist/plist.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "base/FileManager.h"
#include "base/TextEncoding.h"

namespace base {

namespace {

// Reading failures found here share one code and message; the reason tells them apart.
// writeError() does the same for writing.
Error readError(const std::string& reason) {
    return Error(kCocoaErrorDomain, kPropertyListReadCorruptError, "The data couldn't be read because it isn't in the correct format.",
                 reason);
}

Error writeError(const std::string& reason) {
    return Error(kCocoaErrorDomain, kPropertyListWriteInvalidError, "The data couldn't be written as a property list.",
                 reason);
}

// plist_free() releases a node together with its children, so a PlistPtr may hold only a root or a
// node not yet attached to a parent.
struct PlistDeleter {
    void operator()(void* node) const {
        if (node)
            plist_free(node);
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// ---- Checks run before libplist sees outside data ----

bool startsWithAt(std::string_view text, std::size_t i, std::string_view prefix) {
    // substr() throws when i is past the end, so callers must keep i at most text.size(); at
    // exactly that position the result is empty and does not match.
    return text.substr(i, prefix.size()) == prefix;
}

// Character references to NUL ("&#0;", "&#x00;") and raw NUL bytes.
bool xmlHoldsNul(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return true;
    // In "&#x00;" the digits are "00", all zero, so the text is refused; "&#10;" has a 1 and
    // passes. "&#;" has no digits and is left to the parser. The scan covers the whole text,
    // comments and CDATA included.
    for (std::size_t i = text.find("&#"); i != std::string_view::npos; i = text.find("&#", i + 2)) {
        std::size_t j = i + 2;
        bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
        if (hex)
            ++j;
        std::size_t digits = j;
        bool allZero = true;
        // The cast is needed because the character functions are undefined for negative char
        // values, which bytes above 0x7F can be.
        while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j]))) {
            if (!hex && !std::isdigit(static_cast<unsigned char>(text[j])))
                break;
            allZero = allZero && text[j] == '0';
            ++j;
        }
        if (j > digits && allZero)
            return true;
    }
    return false;
}

// Nesting depth of <array> and <dict> elements; comments and CDATA skipped.
Result<void> checkXmlNesting(std::string_view text) {
    if (xmlHoldsNul(text))
        return readError("text holds NUL");
    int depth = 0;
    for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i)) {
        if (startsWithAt(text, i, "<!--")) {
            // The search begins behind the four characters of the opening, so that "<!-->" is not
            // taken for a complete comment.
            auto end = text.find("-->", i + 4);
            if (end == std::string_view::npos)
                return readError("unterminated comment");
            i = end + 3;
            continue;
        }
        if (startsWithAt(text, i, "<![CDATA[")) {
            auto end = text.find("]]>", i + 9);
            if (end == std::string_view::npos)
                return readError("unterminated CDATA section");
            i = end + 3;
            continue;
        }
        bool closing = startsWithAt(text, i, "</");
        std::size_t nameStart = i + (closing ? 2 : 1);
        std::size_t nameLength = 0;
        if (startsWithAt(text, nameStart, "array"))
            nameLength = 5;
        else if (startsWithAt(text, nameStart, "dict"))
            nameLength = 4;
        std::size_t afterName = nameStart + nameLength;
        // The character after the name decides: "<dict>" and "<dict/>" are containers, while a
        // longer name such as "<dictionary>" is not counted.
        bool container = nameLength > 0 && afterName < text.size() &&
                         (text[afterName] == '>' || text[afterName] == '/' || text[afterName] == ' ' ||
                          text[afterName] == '\t' || text[afterName] == '\r' || text[afterName] == '\n');
        auto close = text.find('>', i);
        if (close == std::string_view::npos)
            break; // the parser reports the unterminated tag
        if (container) {
            if (closing) {
                --depth;
            } else if (text[close - 1] != '/') {
                if (++depth > PropertyList::kMaxDepth)
                    return readError("nesting too deep");
            }
        }
        // Example: "<array><dict/></array>" takes the depth to 1, leaves it there for the
        // self-closing element, and brings it back to 0.
        i = close + 1;
    }
    return {};
}

// Walks the object graph of a binary list without libplist: bounds, cycles,
// depth and the number of nodes after shared objects are expanded.
class BinaryChecker {
public:
    explicit BinaryChecker(ByteView data) : m_data(data) {}

    Result<void> check() {
        constexpr std::size_t kHeader = 8, kTrailer = 32;
        // The smallest input accepted is 41 bytes: header, trailer and one byte between them. This
        // keeps the trailer reads below inside the data.
        if (m_data.size() < kHeader + kTrailer + 1)
            return readError("binary property list too short");
        const std::uint8_t* trailer = m_data.data() + m_data.size() - kTrailer;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        std::uint64_t count = readBig(trailer + 8, 8);
        std::uint64_t top = readBig(trailer + 16, 8);
        std::uint64_t tableOffset = readBig(trailer + 24, 8);
        // The trailer starts here, and the offset table has to end before it.
        std::uint64_t end = m_data.size() - kTrailer;
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return readError("bad trailer sizes");
        if (count == 0 || top >= count || tableOffset < kHeader || tableOffset >= end)
            return readError("bad trailer");
        // Dividing avoids the overflow that count * m_offsetSize could have. With 10 bytes of room
        // and 2-byte offsets, 5 entries fit and 6 are refused. It also bounds the resize below by
        // the size of the input.
        if (count > (end - tableOffset) / m_offsetSize)
            return readError("offset table out of bounds");
        // Objects must lie between the header and the offset table; the later bounds tests measure
        // against this end.
        m_objectsEnd = tableOffset;
        m_offsets.resize(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t offset = readBig(m_data.data() + tableOffset + i * m_offsetSize, m_offsetSize);
            if (offset < kHeader || offset >= m_objectsEnd)
                return readError("object offset out of bounds");
            m_offsets[i] = offset;
        }
        // Goes through every object in the table, also those that cannot be reached from the top
        // one.
        for (std::uint64_t i = 0; i < count; ++i) {
            if (auto r = checkText(m_offsets[i]); !r)
                return r;
        }
        return walk(top);
    }

private:
    // What the walk knows of one object: whether it is being visited, the levels below it, and how
    // many nodes it becomes, itself included, when each reference to a shared object is counted as
    // a copy.
    struct Info {
        std::uint8_t state = 0; // 0 new, 1 on the path, 2 done
        int depth = 0;
        std::uint64_t nodes = 0;
    };
    // One container on the current path; `next` is the index of the reference to follow when the
    // walk returns to it.
    struct Frame {
        std::uint64_t object;
        std::uint64_t refsStart;
        std::uint64_t refCount;
        std::uint64_t next = 0;
    };

    static std::uint64_t readBig(const std::uint8_t* p, std::size_t n) {
        std::uint64_t v = 0;
        // Most significant byte first: 01 02 gives 258. At most 8 bytes are passed, which fill the
        // result exactly.
        for (std::size_t i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    // Reads the length that follows a marker with 0xF in its low nibble.
    Result<void> extendedCount(std::uint64_t pos, std::uint64_t& count, std::uint64_t& contentStart) {
        if (pos + 2 > m_objectsEnd)
            return readError("object size out of bounds");
        std::uint8_t intMarker = m_data[pos + 1];
        if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3)
            return readError("bad object size");
        // The low nibble is a power of two, so 0 to 3 mean 1, 2, 4 or 8 bytes. For the bytes 5F 10
        // 14 at pos, the size takes one byte, count is 20 and the content starts at pos + 3.
        std::size_t bytes = std::size_t(1) << (intMarker & 0x0F);
        if (pos + 2 + bytes > m_objectsEnd)
            return readError("object size out of bounds");
        count = readBig(m_data.data() + pos + 2, bytes);
        contentStart = pos + 2 + bytes;
        return {};
    }

    // Text holding NUL cannot be handed out by the library: it stops the process.
    Result<void> checkText(std::uint64_t pos) {
        std::uint8_t marker = m_data[pos];
        std::uint8_t kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6)
            return {};
        std::uint64_t count = marker & 0x0F;
        std::uint64_t start = pos + 1;
        if (count == 0x0F) {
            if (auto r = extendedCount(pos, count, start); !r)
                return r;
        }
        // Kind 5 has one byte per character and kind 6 has two-byte units, for which count is the
        // number of units, not bytes.
        std::uint64_t unit = kind == 0x6 ? 2 : 1;
        if (count > (m_objectsEnd - start) / unit)
            return readError("text out of bounds");
        for (std::uint64_t k = 0; k < count; ++k) {
            const std::uint8_t* p = m_data.data() + start + k * unit;
            // In two-byte text a single zero byte is normal, 00 41 being the letter A; only a unit
            // with both bytes zero is NUL.
            if (p[0] == 0 && (unit == 1 || p[1] == 0))
                return readError("text holds NUL");
        }
        return {};
    }

    // For a container, where its references start and how many there are.
    Result<void> references(std::uint64_t object, std::uint64_t& refsStart, std::uint64_t& refCount) {
        std::uint64_t pos = m_offsets[object];
        std::uint8_t marker = m_data[pos];
        std::uint8_t kind = marker >> 4;
        refCount = 0;
        refsStart = pos + 1;
        // Everything but arrays, sets and dictionaries counts as a leaf with no references.
        if (kind != 0xA && kind != 0xC && kind != 0xD)
            return {};
        std::uint64_t n = marker & 0x0F;
        if (n == 0x0F) {
            if (auto r = extendedCount(pos, n, refsStart); !r)
                return r;
        }
        if (kind == 0xD) {
            if (n > std::numeric_limits<std::uint64_t>::max() / 2)
                return readError("container too large");
            // A dictionary stores a reference for each key and one for each value. The marker D2
            // gives n = 2 and so 4 references, which take 8 bytes when m_refSize is 2. The test
            // before it keeps the doubling from wrapping round.
            n *= 2;
        }
        if (n > (m_objectsEnd - refsStart) / m_refSize)
            return readError("container references out of bounds");
        refCount = n;
        return {};
    }

    // Depth-first walk with its own stack instead of recursion, so the input's nesting does not
    // use up the call stack. Each object is expanded once; further references to it reuse the
    // totals kept in `info`.
    Result<void> walk(std::uint64_t top) {
        std::vector<Info> info(m_offsets.size());
        std::vector<Frame> stack;
        auto push = [&](std::uint64_t object) -> Result<void> {
            Frame frame{object, 0, 0};
            if (auto r = references(object, frame.refsStart, frame.refCount); !r)
                return r;
            info[object].state = 1;
            info[object].nodes = 1;
            stack.push_back(frame);
            // The top object is at depth 0, so a path may hold kMaxDepth + 1 frames.
            if (stack.size() > static_cast<std::size_t>(PropertyList::kMaxDepth) + 1)
                return readError("nesting too deep");
            return {};
        };
        if (auto r = push(top); !r)
            return r;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            // All references followed: the object's totals are final and are added to the
            // container it was reached from.
            if (frame.next == frame.refCount) {
                Info& done = info[frame.object];
                done.state = 2;
                std::uint64_t object = frame.object;
                stack.pop_back();
                if (!stack.empty()) {
                    Info& parent = info[stack.back().object];
                    parent.nodes += done.nodes;
                    parent.depth = std::max(parent.depth, done.depth + 1);
                    // Tested after each addition, so the sums stay small and cannot wrap.
                    if (parent.nodes > PropertyList::kMaxNodes)
                        return readError("too many objects");
                }
                (void)object;
                continue;
            }
            std::uint64_t ref = readBig(m_data.data() + frame.refsStart + frame.next * m_refSize, m_refSize);
            // Advanced before the push below, which may move the stack's storage and leave `frame`
            // dangling; `frame` must not be used after it.
            ++frame.next;
            if (ref >= m_offsets.size())
                return readError("object reference out of bounds");
            Info& child = info[ref];
            // An object still on the path has been reached from inside itself. Expanding it would
            // never end.
            if (child.state == 1)
                return readError("object cycle");
            if (child.state == 2) {
                Info& parent = info[frame.object];
                // Sharing can make a small input large: a leaf counts 1, an array naming it twice
                // 3, an array naming that one twice 7. Ten such levels make 2047 nodes out of 11
                // objects.
                parent.nodes += child.nodes;
                parent.depth = std::max(parent.depth, child.depth + 1);
                if (parent.nodes > PropertyList::kMaxNodes)
                    return readError("too many objects");
                if (parent.depth > PropertyList::kMaxDepth)
                    return readError("nesting too deep");
                continue;
            }
            if (auto r = push(ref); !r)
                return r;
        }
        return {};
    }

    ByteView m_data;
    std::size_t m_offsetSize = 0;
    std::size_t m_refSize = 0;
    std::uint64_t m_objectsEnd = 0;
    std::vector<std::uint64_t> m_offsets;
};

// ---- libplist nodes <-> Value ----

// Fills `out` from a libplist node; the nesting was checked before parsing.
Result<void> toValue(plist_t node, Value& out) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        out = Value(v != 0);
        return {};
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        out = Value(static_cast<std::int64_t>(v));
        return {};
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        // A UID becomes a plain integer, so writing the value again gives an integer element, not
        // a UID.
        out = Value(static_cast<std::int64_t>(v));
        return {};
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        out = Value(v);
        return {};
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* text = nullptr;
        if (plist_get_node_type(node) == PLIST_KEY)
            plist_get_key_val(node, &text);
        else
            plist_get_string_val(node, &text);
        std::string s = text ? text : "";
        // The library hands out a copy that the caller must free; the text is in `s` by now.
        std::free(text);
        if (!TextEncoding::isValidUtf8(s))
            s = TextEncoding::lossyUtf8(s);
        out = Value(std::move(s));
        return {};
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // The library truncates toward zero and answers the fraction's magnitude.
        double fraction = std::abs(static_cast<double>(usec)) / 1e6;
        // For seconds -1 and a fraction of 0.5 this gives -1.5; adding the fraction would give
        // -0.5.
        out = Value(Date::fromTimeIntervalSinceReferenceDate(sec < 0 ? sec - fraction : sec + fraction));
        return {};
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        auto begin = reinterpret_cast<std::uint8_t*>(bytes);
        // A null buffer is given length 0, which makes an empty Data.
        out = Value(Data(begin, begin + (bytes ? length : 0)));
        std::free(bytes);
        return {};
    }
    case PLIST_ARRAY: {
        // Arrays from the binary parser carry no index: fetching item i by
        // position walks the list from its start, so a long array read that
        // way takes time that grows with the square of its length. The
        // iterator steps from item to item.
        ValueArray array;
        array.reserve(plist_array_get_size(node));
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        // Frees the iterator on every way out, the early return for a failing item included. The
        // items belong to the array node and are not freed here.
        std::unique_ptr<void, decltype(&std::free)> iterator(it, &std::free);
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, it, &item);
            if (!item)
                break;
            // The new slot is filled in place. If an item fails, the whole array is dropped and
            // the error goes up unchanged.
            if (auto r = toValue(item, array.emplace_back()); !r)
                return r;
        }
        out = Value(std::move(array));
        return {};
    }
    case PLIST_DICT: {
        ValueDictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        std::unique_ptr<void, decltype(&std::free)> iterator(it, &std::free);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            std::string k = key ? key : "";
            std::free(key);
            if (!item)
                break;
            // Keys are text like any other: invalid sequences are replaced,
            // so that nothing downstream (JSON, XML) meets invalid UTF-8.
            if (!TextEncoding::isValidUtf8(k))
                k = TextEncoding::lossyUtf8(k);
            // When two keys are equal, perhaps only after the replacement above, they share a slot
            // and the later item wins.
            if (auto r = toValue(item, dict[k]); !r)
                return r;
        }
        out = Value(std::move(dict));
        return {};
    }
    default:
        return readError("unsupported element");
    }
}

bool validText(const std::string& text) {
    // The library takes text as C strings, so anything after a NUL would be lost without notice.
    return text.find('\0') == std::string::npos && TextEncoding::isValidUtf8(text);
}

// Builds the node tree for a value, calling itself for the children. The node under construction
// is held by a PlistPtr, so an error deep inside frees all that was built on the way out.
Result<PlistPtr> fromValue(const Value& value, int depth, bool wholeSeconds) {
    if (depth > PropertyList::kMaxDepth)
        return writeError("nesting too deep");
    switch (value.type()) {
    case Value::Type::Null:
        return writeError("none cannot be stored in a property list");
    case Value::Type::String:
        if (!validText(*value.asString()))
            return writeError("text with NUL or invalid UTF-8");
        return PlistPtr(plist_new_string(value.asString()->c_str()));
    case Value::Type::Integer:
        // A negative number goes in as its two's complement bits, -1 as 2^64 - 1; the opposite
        // cast in toValue() makes -1 of the same bits.
        return PlistPtr(plist_new_uint(static_cast<uint64_t>(*value.asInteger())));
    case Value::Type::Real:
        return PlistPtr(plist_new_real(*value.asReal()));
    case Value::Type::Boolean:
        return PlistPtr(plist_new_bool(*value.asBool() ? 1 : 0));
    case Value::Type::Date: {
        double t = value.asDate()->timeIntervalSinceReferenceDate();
        // Rounds down, so the fraction is never negative: -1.25 becomes second -2 and 750000
        // microseconds. With wholeSeconds it becomes -2.
        double sec = std::floor(t);
        // The range is tested before the cast below, which would be undefined for a double that
        // does not fit. NaN passes both comparisons, hence the isfinite test.
        if (!std::isfinite(t) || sec < std::numeric_limits<int32_t>::min() || sec > std::numeric_limits<int32_t>::max())
            return writeError("date out of range");
        // XML dates hold whole seconds; the library would cut toward zero.
        auto usec = wholeSeconds ? 0 : static_cast<int32_t>(std::llround((t - sec) * 1e6));
        auto whole = static_cast<int32_t>(sec);
        // Rounding can reach a full second: 4.9999999 gives 1000000 microseconds, which is carried
        // to second 5 and 0. At the largest second there is nothing to carry into, so the fraction
        // stays at 999999.
        if (usec >= 1000000) {
            if (whole == std::numeric_limits<int32_t>::max())
                usec = 999999;
            else {
                ++whole;
                usec -= 1000000;
            }
        }
        return PlistPtr(plist_new_date(whole, usec));
    }
    case Value::Type::Data: {
        const Data& data = *value.asData();
        return PlistPtr(plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
    }
    case Value::Type::Array: {
        PlistPtr array(plist_new_array());
        for (const auto& item : *value.asArray()) {
            auto child = fromValue(item, depth + 1, wholeSeconds);
            if (!child)
                return child.error();
            // release() hands the child to the array, which frees it from now on; keeping it in
            // the PlistPtr would free it twice.
            plist_array_append_item(array.get(), child->release());
        }
        return array;
    }
    case Value::Type::Dictionary: {
        PlistPtr dict(plist_new_dict());
        for (const auto& [key, item] : *value.asDictionary()) {
            if (!validText(key))
                return writeError("key with NUL or invalid UTF-8");
            auto child = fromValue(item, depth + 1, wholeSeconds);
            if (!child)
                return child.error();
            plist_dict_set_item(dict.get(), key.c_str(), child->release());
        }
        return dict;
    }
    }
    return writeError("unknown value");
}

bool isBinary(ByteView data) {
    // The size is tested first, so that memcmp() does not read past a shorter input. Such input
    // then goes down the XML path.
    return data.size() >= 8 && std::memcmp(data.data(), "bplist00", 8) == 0;
}

} // namespace

Result<Value> PropertyList::read(ByteView data, PropertyListFormat* format) {
    if (data.empty())
        return readError("empty data");
    // The library takes the length as 32 bits; a larger size would be cut by the casts below.
    if (data.size() > std::numeric_limits<uint32_t>::max())
        return readError("too large");
    plist_t root = nullptr;
    if (isBinary(data)) {
        if (auto checked = BinaryChecker(data).check(); !checked)
            return checked.error();
        plist_from_bin(reinterpret_cast<const char*>(data.data()), static_cast<uint32_t>(data.size()), &root);
        // Set as soon as parsing was tried, so a caller may find the format filled in although the
        // read fails afterwards.
        if (format)
            *format = PropertyListFormat::Binary;
    } else {
        std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
        if (text.find("<plist") == std::string_view::npos)
            return readError("not a property list");
        if (auto checked = checkXmlNesting(text); !checked)
            return checked.error();
        plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
        if (format)
            *format = PropertyListFormat::Xml;
    }
    // Owns the tree from here on, whether or not the conversion succeeds; toValue() copies what it
    // needs out of it.
    PlistPtr owned(root);
    if (!root)
        return readError("malformed property list");
    Value value;
    if (auto converted = toValue(root, value); !converted)
        return converted.error();
    return value;
}

Result<Value> PropertyList::readFile(const Path& path, PropertyListFormat* format) {
    auto data = FileManager::readFile(path);
    if (!data)
        return data.error();
    auto value = read(*data, format);
    if (!value) {
        // Code and message stay as read() set them; the path is added to the user info and to the
        // reason. An error from FileManager is returned above as it came.
        Error error = value.error();
        error.setUserInfo(kFilePathErrorKey, path.string());
        error.setFailureReason(error.failureReason() + " in " + path.string());
        return error;
    }
    return value;
}

Result<ValueDictionary> PropertyList::readDictionary(ByteView data) {
    auto value = read(data);
    if (!value)
        return value.error();
    if (!value->isDictionary())
        return readError("the root is not a dictionary");
    // The dictionary is moved out of the local value, which saves copying the whole tree.
    return std::move(*value->asDictionary());
}

Result<ValueDictionary> PropertyList::readDictionaryFile(const Path& path) {
    auto value = readFile(path);
    if (!value)
        return value.error();
    if (!value->isDictionary()) {
        Error error = readError("the root is not a dictionary in " + path.string());
        error.setUserInfo(kFilePathErrorKey, path.string());
        return error;
    }
    return std::move(*value->asDictionary());
}

Result<Data> PropertyList::write(const Value& value, PropertyListFormat format) {
    // Only XML asks for whole seconds, so a date with a fraction keeps it in binary and is rounded
    // down in XML.
    auto root = fromValue(value, 0, format == PropertyListFormat::Xml);
    if (!root)
        return root.error();
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == PropertyListFormat::Binary) {
        plist_to_bin(root->get(), &bytes, &length);
    } else {
        plist_to_xml(root->get(), &bytes, &length);
    }
    if (!bytes)
        return writeError("the library could not write the list");
    // Copied because the buffer belongs to the library, which has a separate release function for
    // each format.
    Data data(reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + length);
    if (format == PropertyListFormat::Binary)
        plist_to_bin_free(bytes);
    else
        plist_to_xml_free(bytes);
    return data;
}

Result<void> PropertyList::writeFile(const Value& value, const Path& path, PropertyListFormat format) {
    // Converted completely before the file is touched, so a value that cannot be stored leaves an
    // existing file as it was.
    auto data = write(value, format);
    if (!data) {
        Error error = data.error();
        error.setUserInfo(kFilePathErrorKey, path.string());
        return error;
    }
    return FileManager::writeAtomically(path, *data);
}

} // namespace base
