#include "store/Value.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>

#include "store/EntityDescription.h"
#include "store/ManagedObject.h"

namespace store {

namespace {
// Texts are boxed by the thousand in a fetch (a row's names, identifiers and
// paths) and freed by the thousand when its context goes. The general
// allocator keeps only a few freed blocks of a size at hand per thread;
// past those they wait in lists that its next larger request sorts through,
// at a cost like the box's own making. So each thread keeps freed text boxes
// for its next texts, up to a bound. Plain memory: a box freed on another
// thread than the one that made it goes to the freeing thread's cache.
constexpr std::size_t kTextBoxBytes = 48;
constexpr std::uint32_t kCachedTextBoxes = 4096; // 192 KiB a thread at most

struct FreeTextBox {
    FreeTextBox* next;
};

struct TextBoxCache {
    FreeTextBox* head = nullptr;
    std::uint32_t count = 0;
    ~TextBoxCache();
};

// Set once the thread's cache is gone (the thread ends): boxes freed after
// it, by objects that thread's exit destroys later, go straight back.
thread_local bool t_textBoxCacheGone = false;
thread_local TextBoxCache t_textBoxCache;

TextBoxCache::~TextBoxCache() {
    t_textBoxCacheGone = true;
    while (head) {
        FreeTextBox* next = head->next;
        ::operator delete(head, kTextBoxBytes);
        head = next;
    }
    count = 0;
}

void* takeTextBox() {
    if (!t_textBoxCacheGone) {
        auto& cache = t_textBoxCache;
        if (FreeTextBox* box = cache.head) {
            cache.head = box->next;
            --cache.count;
            return box;
        }
    }
    return ::operator new(kTextBoxBytes);
}

void giveTextBox(void* box) noexcept {
    if (!t_textBoxCacheGone) {
        auto& cache = t_textBoxCache;
        if (cache.count < kCachedTextBoxes) {
            cache.head = ::new (box) FreeTextBox{cache.head};
            ++cache.count;
            return;
        }
    }
    ::operator delete(box, kTextBoxBytes);
}
} // namespace

Value::Value(std::string v) : m_kind(Kind::String) {
    static_assert(sizeof(Box<std::string>) <= kTextBoxBytes && alignof(Box<std::string>) <= alignof(std::max_align_t));
    // Moving the text in cannot throw, so the block cannot be lost.
    m_u.box = ::new (takeTextBox()) Box<std::string>(std::move(v));
}

Value::Value(base::Data v) : m_kind(Kind::Data) { m_u.box = new Box<base::Data>(std::move(v)); }

Value::Value(const ManagedObject* object) : Value(object ? object->objectID() : ObjectID()) {}

Value::Value(Array v) : m_kind(Kind::Array) { m_u.box = new Box<Array>(std::move(v)); }

void Value::release() noexcept {
    if (m_kind == Kind::Object) {
        ObjectID::release(m_u.rec);
        return;
    }
    if (m_u.box->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    switch (m_kind) {
    case Kind::String: {
        auto* box = static_cast<Box<std::string>*>(m_u.box);
        box->~Box();
        giveTextBox(box);
        break;
    }
    case Kind::Data: delete static_cast<Box<base::Data>*>(m_u.box); break;
    case Kind::Array: delete static_cast<Box<Array>*>(m_u.box); break;
    default: break;
    }
}

bool Value::asBool() const {
    switch (kind()) {
    case Kind::Bool: return m_u.b;
    case Kind::Int: return m_u.i != 0;
    case Kind::Double: return m_u.d != 0;
    case Kind::Null: return false;
    default: return true;
    }
}

std::int64_t Value::asInt() const {
    switch (kind()) {
    case Kind::Bool: return m_u.b ? 1 : 0;
    case Kind::Int: return m_u.i;
    case Kind::Double: return std::int64_t(m_u.d);
    case Kind::String: {
        try { return std::stoll(boxed<std::string>()); } catch (...) { return 0; }
    }
    default: return 0;
    }
}

double Value::asDouble() const {
    switch (kind()) {
    case Kind::Bool: return m_u.b ? 1 : 0;
    case Kind::Int: return double(m_u.i);
    case Kind::Double: return m_u.d;
    case Kind::Date: return m_u.d;
    case Kind::String: {
        try { return std::stod(boxed<std::string>()); } catch (...) { return 0; }
    }
    default: return 0;
    }
}

const std::string& Value::asString() const {
    // Never destroyed: store work runs on pool threads that outlive the statics.
    static const std::string& kEmpty = *new std::string;
    if (kind() == Kind::String) return boxed<std::string>();
    return kEmpty;
}

base::Date Value::asDate() const {
    if (kind() == Kind::Date) return base::Date::fromTimeIntervalSince1970(m_u.d);
    if (isNumber()) return base::Date::fromTimeIntervalSince1970(asDouble());
    return {};
}

const base::Data& Value::asData() const {
    // Never destroyed: store work runs on pool threads that outlive the statics.
    static const base::Data& kEmpty = *new base::Data;
    if (kind() == Kind::Data) return boxed<base::Data>();
    return kEmpty;
}

const Value::Array& Value::asArray() const {
    // Never destroyed: store work runs on pool threads that outlive the statics.
    static const Array& kEmpty = *new Array;
    if (kind() == Kind::Array) return boxed<Array>();
    return kEmpty;
}

bool Value::operator==(const Value& other) const {
    if (isNumber() && other.isNumber()) {
        if (kind() == Kind::Double || other.kind() == Kind::Double) return asDouble() == other.asDouble();
        return asInt() == other.asInt();
    }
    if (kind() != other.kind()) return false;
    switch (kind()) {
    case Kind::Null: return true;
    case Kind::String: return asString() == other.asString();
    case Kind::Date: return asDate() == other.asDate();
    case Kind::Data: return asData() == other.asData();
    case Kind::Object: return asObjectID() == other.asObjectID();
    case Kind::Array: return asArray() == other.asArray();
    default: return false;
    }
}

static int rank(Value::Kind k) {
    switch (k) {
    case Value::Kind::Null: return 0;
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Double: return 1;
    case Value::Kind::String: return 2;
    case Value::Kind::Date: return 3;
    case Value::Kind::Data: return 4;
    case Value::Kind::Object: return 5;
    case Value::Kind::Array: return 6;
    }
    return 7;
}

int Value::compare(const Value& a, const Value& b) {
    int ra = rank(a.kind()), rb = rank(b.kind());
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (ra) {
    case 1:
        if (a.kind() == Kind::Double || b.kind() == Kind::Double) {
            double x = a.asDouble(), y = b.asDouble();
            return x < y ? -1 : (x > y ? 1 : 0);
        } else {
            auto x = a.asInt(), y = b.asInt();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    case 2: { int c = a.asString().compare(b.asString()); return c < 0 ? -1 : (c > 0 ? 1 : 0); }
    case 3: return a.asDate() < b.asDate() ? -1 : (b.asDate() < a.asDate() ? 1 : 0);
    case 4: return a.asData() < b.asData() ? -1 : (b.asData() < a.asData() ? 1 : 0);
    case 5: return a.asObjectID().primaryKey() < b.asObjectID().primaryKey() ? -1
                 : (a.asObjectID().primaryKey() > b.asObjectID().primaryKey() ? 1 : 0);
    default: return 0;
    }
}

std::string Value::description() const {
    switch (kind()) {
    case Kind::Null: return "nil";
    case Kind::Bool: return asBool() ? "YES" : "NO";
    case Kind::Int: return std::to_string(asInt());
    case Kind::Double: { char b[32]; std::snprintf(b, sizeof b, "%g", asDouble()); return b; }
    case Kind::String: return "\"" + asString() + "\"";
    case Kind::Date: return "date(" + std::to_string(asDate().timeIntervalSince1970()) + ")";
    case Kind::Data: return "<" + std::to_string(asData().size()) + " bytes>";
    case Kind::Object: return asObjectID().uriRepresentation();
    case Kind::Array: {
        std::string s = "{";
        for (auto& v : asArray()) s += (s.size() > 1 ? ", " : "") + v.description();
        return s + "}";
    }
    }
    return {};
}

void ObjectID::destroy(Record* rec) noexcept {
    if (rec->slab) RecordSlab::destroy(rec);
    else delete rec;
}

std::string ObjectID::uriRepresentation() const {
    if (!m_rec) return "x-store://null";
    const EntityDescription* e = m_rec->entity.load();
    std::string name = e ? e->name() : "?";
    if (m_rec->temporary) return "x-store://" + name + "/t" + std::to_string(m_rec->tempNumber);
    return "x-store://" + name + "/p" + std::to_string(m_rec->pk.load());
}

} // namespace store
