// Keyed archives as the settings keep records in them (the server status,
// messages): a record with every kind of field, a nested record and a list
// of records, read from any bytes. What reads must archive again and read
// back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/KeyedArchive.h"

namespace {

struct Note {
    static constexpr const char* kClassName = "CRFuzzNote";
    std::optional<std::string> text;
    std::int64_t number = 0;
    void encodeWithCoder(base::KeyedArchiver& coder) const {
        if (text) coder.encodeObjectForKey(base::Value(*text), "text");
        coder.encodeIntegerForKey(number, "number");
    }
    static std::optional<Note> initWithCoder(base::KeyedUnarchiver& coder) {
        Note note;
        note.text = coder.decodeStringForKey("text");
        note.number = coder.decodeIntegerForKey("number");
        return note;
    }
    bool operator==(const Note&) const = default;
};

struct Record {
    static constexpr const char* kClassName = "CRFuzzRecord";
    std::int64_t count = 0;
    bool flag = false;
    double ratio = 0;
    std::optional<std::string> title;
    std::optional<base::Date> created;
    std::optional<base::Data> blob;
    std::optional<base::ValueArray> list;
    std::optional<base::ValueDictionary> map;
    std::optional<Note> note;
    std::optional<std::vector<Note>> notes;

    void encodeWithCoder(base::KeyedArchiver& coder) const {
        coder.encodeIntegerForKey(count, "count");
        coder.encodeBoolForKey(flag, "flag");
        coder.encodeDoubleForKey(ratio, "ratio");
        if (title) coder.encodeObjectForKey(base::Value(*title), "title");
        if (created) coder.encodeObjectForKey(base::Value(*created), "created");
        if (blob) coder.encodeObjectForKey(base::Value(*blob), "blob");
        if (list) coder.encodeObjectForKey(base::Value(*list), "list");
        if (map) coder.encodeObjectForKey(base::Value(*map), "map");
        if (note) coder.encodeRecordForKey(*note, "note");
        if (notes) coder.encodeRecordsForKey(*notes, "notes");
    }
    static std::optional<Record> initWithCoder(base::KeyedUnarchiver& coder) {
        Record r;
        r.count = coder.decodeIntegerForKey("count");
        r.flag = coder.decodeBoolForKey("flag");
        r.ratio = coder.decodeDoubleForKey("ratio");
        r.title = coder.decodeStringForKey("title");
        r.created = coder.decodeDateForKey("created");
        r.blob = coder.decodeDataForKey("blob");
        r.list = coder.decodeArrayForKey("list");
        r.map = coder.decodeDictionaryForKey("map");
        r.note = coder.decodeRecordOfClassForKey<Note>("note");
        r.notes = coder.decodeArrayOfRecordsOfClassForKey<Note>("notes");
        if (coder.containsValueForKey("required") && !coder.decodeBoolForKey("required")) return std::nullopt;
        return r;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    base::ByteView bytes(data, size);
    auto record = base::KeyedUnarchiver::unarchivedObjectOfClass<Record>(bytes, {"CRFuzzRecord", "CRFuzzNote"});
    // Only the record's own class: a nested note is refused, never a crash.
    (void)base::KeyedUnarchiver::unarchivedObjectOfClass<Record>(bytes);
    (void)base::KeyedUnarchiver::unarchivedObjectOfClass<Note>(bytes);
    if (!record) return 0;
    auto archived = base::KeyedArchiver::archivedDataWithRootObject(*record);
    if (!archived) return 0;  // values a list cannot hold (NUL in text, far dates) are refused on writing
    auto again = base::KeyedUnarchiver::unarchivedObjectOfClass<Record>(*archived, {"CRFuzzRecord", "CRFuzzNote"});
    if (!again) std::abort();  // what was archived must read back
    if (again->count != record->count || again->flag != record->flag || again->title != record->title ||
        again->note != record->note || again->notes != record->notes)
        std::abort();
    return 0;
}
