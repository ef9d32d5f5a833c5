/*
 * Turns records into a binary property list and reads them back. The archiver keeps a stack of
 * dictionaries under construction: a record is pushed, its fields go into the top one, and it is
 * popped to become a value of the record around it, until finish wraps the outermost. The
 * unarchiver mirrors this with a stack of pointers into the archive it has read, checking the
 * class of each record before entering it. Both sides remember their first error and carry on, so
 * failure is reported at the end.
 */
#include "base/KeyedArchive.h"

#include "base/PropertyList.h"

namespace base {

namespace {

constexpr const char* kClassKey = "$class";
constexpr const char* kArchiverKey = "$archiver";
constexpr const char* kVersionKey = "$version";
constexpr const char* kTopKey = "$top";
constexpr const char* kArchiverName = "KeyedArchiver";
// Compared for equality on reading, so raising it makes archives written with the former number
// unreadable.
constexpr std::int64_t kVersion = 1;

Error coderError(long code, const std::string& description) {
    return Error(kCocoaErrorDomain, code, description);
}

// True when a plain value holds something that looks like a record.
bool holdsRecord(const Value& value) {
    if (auto dict = value.asDictionary()) {
        // The key alone counts, whatever its value and however deep it lies: {"a": [{"$class":
        // 1}]} holds a record.
        if (dict->count(kClassKey))
            return true;
        for (const auto& [key, item] : *dict) {
            if (holdsRecord(item))
                return true;
        }
    } else if (auto array = value.asArray()) {
        for (const auto& item : *array) {
            if (holdsRecord(item))
                return true;
        }
    }
    return false;
}

std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

} // namespace

// ---- KeyedArchiver ----

void KeyedArchiver::encodeObjectForKey(const Value& value, const std::string& key) {
    // The key is simply left out, so reading it back gives none rather than an error.
    if (value.isNull())
        return;
    // Refused while writing because the array and dictionary decoders refuse the same values;
    // otherwise an archive could be made that cannot be read.
    if (holdsRecord(value)) {
        failWithError(coderError(kCoderInvalidValueError,
                                 "The value for key " + inQuotes(key) + " holds the reserved key \"$class\"."));
        return;
    }
    put(key, value);
}

void KeyedArchiver::failWithError(Error error) {
    // The first error is kept, as later ones may only follow from it. Encoding goes on, and finish
    // returns the error instead of data.
    if (!m_error)
        m_error = std::move(error);
}

void KeyedArchiver::beginRecord(std::string_view className) {
    ValueDictionary record;
    // Stored directly, since put refuses keys that start with "$".
    record.insert_or_assign(kClassKey, Value(className));
    m_stack.push_back(std::move(record));
}

Value KeyedArchiver::endRecord() {
    // Needs a matching beginRecord, because the stack must not be empty. The dictionary is moved
    // out before its slot is popped.
    Value record(std::move(m_stack.back()));
    m_stack.pop_back();
    return record;
}

void KeyedArchiver::put(const std::string& key, Value value) {
    // With no record open there is nowhere to store the value, so it is dropped. A nested record
    // has already been popped when its value arrives here, so the top is the record around it.
    if (m_stack.empty())
        return;
    // An empty key is refused with the same error as a reserved one; testing it first also keeps
    // key[0] meaningful.
    if (key.empty() || key[0] == '$') {
        failWithError(coderError(kCoderInvalidValueError, "The key " + inQuotes(key) + " is reserved."));
        return;
    }
    // Encoding the same key twice in one record keeps the later value.
    m_stack.back().insert_or_assign(key, std::move(value));
}

Result<Data> KeyedArchiver::finish(Value top) {
    // An error met while encoding wins over any result, so no partial archive is returned.
    if (m_error)
        return *m_error;
    ValueDictionary archive;
    archive.insert_or_assign(kArchiverKey, Value(kArchiverName));
    archive.insert_or_assign(kVersionKey, Value(kVersion));
    archive.insert_or_assign(kTopKey, std::move(top));
    auto data = PropertyList::write(Value(std::move(archive)), PropertyListFormat::Binary);
    if (!data) {
        Error error = coderError(kCoderInvalidValueError, "The record could not be archived.");
        error.setUnderlyingError(data.error());
        return error;
    }
    return data;
}

// ---- KeyedUnarchiver ----

Result<const Value*> KeyedUnarchiver::open(ByteView data) {
    auto archive = PropertyList::read(data);
    if (!archive) {
        Error error = coderError(kCoderReadCorruptError, "The data isn't a keyed archive.");
        error.setUnderlyingError(archive.error());
        return error;
    }
    // Kept in the member for the whole read: the pointer returned here and those on the stack
    // point into it, so it must not change while records are being decoded.
    m_archive = std::move(*archive);
    const Value* name = m_archive.find(kArchiverKey);
    const Value* version = m_archive.find(kVersionKey);
    const Value* top = m_archive.find(kTopKey);
    if (!name || !name->asString() || *name->asString() != kArchiverName || !version || !top)
        return coderError(kCoderReadCorruptError, "The data isn't a keyed archive.");
    // A version without an integer value also differs from kVersion and gets this error.
    if (version->asInteger() != kVersion)
        return coderError(kCoderReadCorruptError, "The keyed archive has an unknown version.");
    return top;
}

const Value* KeyedUnarchiver::lookup(std::string_view key) {
    // Null stands for an absent key and for a read that has already failed. The decoders then
    // return their empty values without adding an error.
    if (m_error || m_stack.empty())
        return nullptr;
    auto it = m_stack.back()->find(key);
    return it == m_stack.back()->end() ? nullptr : &it->second;
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const {
    // Unlike lookup, this ignores an earlier error, so a key can be reported as present although
    // decoding it gives the empty value.
    if (m_stack.empty())
        return false;
    return m_stack.back()->find(key) != m_stack.back()->end();
}

// Pushes only when it answers true, so leaveRecord must be called after success and not after a
// failure.
bool KeyedUnarchiver::enterRecord(const Value& value, std::string_view className, std::string_view key) {
    if (m_error)
        return false;
    const ValueDictionary* dict = value.asDictionary();
    const Value* stored = value.find(kClassKey);
    if (!dict || !stored || !stored->asString()) {
        failWithError(coderError(kCoderReadCorruptError,
                                 "The value for key " + inQuotes(key) + " is not a record of class " +
                                     inQuotes(className) + "."));
        return false;
    }
    const std::string& storedName = *stored->asString();
    // Checked before the expected class, and the expected class must be in the set too. If
    // "Status" is wanted and "Other" is stored, the error says "not allowed" when only Status is
    // in the set, and "expected" when both are.
    if (m_allowed.find(storedName) == m_allowed.end()) {
        Error error = coderError(kCoderReadCorruptError, "The value for key " + inQuotes(key) + " has the class " +
                                                             inQuotes(storedName) + ", which is not allowed.");
        error.setUserInfo("class", storedName);
        failWithError(std::move(error));
        return false;
    }
    if (storedName != className) {
        failWithError(coderError(kCoderReadCorruptError, "The value for key " + inQuotes(key) + " has the class " +
                                                             inQuotes(storedName) + ", expected " +
                                                             inQuotes(className) + "."));
        return false;
    }
    m_stack.push_back(dict);
    return true;
}

void KeyedUnarchiver::leaveRecord() {
    m_stack.pop_back();
}

void KeyedUnarchiver::failWithError(Error error) {
    // A failure deep inside a nested record thus stays the one reported, whatever the records
    // around it add.
    if (!m_error)
        m_error = std::move(error);
}

void KeyedUnarchiver::failWrongType(std::string_view key, std::string_view expected) {
    failWithError(coderError(kCoderReadCorruptError,
                             "The value for key " + inQuotes(key) + " is not of the type " + inQuotes(expected) + "."));
}

// For a record whose initWithCoder gave none without recording an error of its own.
void KeyedUnarchiver::failInvalid(std::string_view key, std::string_view className) {
    failWithError(coderError(kCoderReadCorruptError, "The record of class " + inQuotes(className) + " for key " +
                                                         inQuotes(key) + " could not be decoded."));
}

std::int64_t KeyedUnarchiver::decodeIntegerForKey(std::string_view key) {
    const Value* value = lookup(key);
    if (!value)
        return 0;
    // A stored integer is returned as it is; only reals and booleans go through the conversion
    // below, and other types fail.
    if (value->isInteger())
        return *value->asInteger();
    if (value->isReal() || value->isBool())
        return value->integerValue();
    failWrongType(key, "integer");
    return 0;
}

bool KeyedUnarchiver::decodeBoolForKey(std::string_view key) {
    const Value* value = lookup(key);
    if (!value)
        return false;
    if (value->isBool() || value->isNumber())
        return value->boolValue();
    failWrongType(key, "boolean");
    return false;
}

double KeyedUnarchiver::decodeDoubleForKey(std::string_view key) {
    const Value* value = lookup(key);
    if (!value)
        return 0.0;
    if (value->isNumber() || value->isBool())
        return value->doubleValue();
    failWrongType(key, "real");
    return 0.0;
}

std::optional<std::string> KeyedUnarchiver::decodeStringForKey(std::string_view key) {
    const Value* value = lookup(key);
    if (!value)
        return std::nullopt;
    // A stored empty string is returned as a string, so it stays distinct from an absent key.
    if (auto text = value->asString())
        return *text;
    failWrongType(key, "string");
    return std::nullopt;
}

std::optional<Date> KeyedUnarchiver::decodeDateForKey(std::string_view key) {
    const Value* value = lookup(key);
    if (!value)
        return std::nullopt;
    if (auto date = value->asDate())
        return date;
    failWrongType(key, "date");
    return std::nullopt;
}

std::optional<Data> KeyedUnarchiver::decodeDataForKey(std::string_view key) {
    const Value* value = lookup(key);
    if (!value)
        return std::nullopt;
    if (auto data = value->asData())
        return *data;
    failWrongType(key, "data");
    return std::nullopt;
}

std::optional<ValueArray> KeyedUnarchiver::decodeArrayForKey(std::string_view key) {
    const Value* value = lookup(key);
    if (!value)
        return std::nullopt;
    // A record inside is reported as a wrong type. Records are to be read through the record
    // decoders, which check their class.
    if (!value->asArray() || holdsRecord(*value)) {
        failWrongType(key, "array");
        return std::nullopt;
    }
    return *value->asArray();
}

std::optional<ValueDictionary> KeyedUnarchiver::decodeDictionaryForKey(std::string_view key) {
    const Value* value = lookup(key);
    if (!value)
        return std::nullopt;
    // This also refuses a dictionary that is itself a record, as its own "$class" key counts.
    if (!value->asDictionary() || holdsRecord(*value)) {
        failWrongType(key, "dictionary");
        return std::nullopt;
    }
    return *value->asDictionary();
}

} // namespace base
