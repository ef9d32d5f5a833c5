#pragma once

// Small pieces of SQL text shared by the store engine's files.
#include <string>
#include <vector>

#include "store/EntityDescription.h"
#include "store/Value.h"

namespace store::sql {

inline std::string q(const std::string& identifier) {
    std::string out = "\"";
    for (char c : identifier) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

inline const char* affinity(AttributeType t) {
    switch (t) {
    case AttributeType::String: case AttributeType::UUID: return "TEXT";
    case AttributeType::Double: case AttributeType::Date: return "REAL";
    case AttributeType::Binary: case AttributeType::Transformable: return "BLOB";
    default: return "INTEGER";
    }
}

inline std::string orderColumn(const RelationshipDescription& toOne) { return "Z_FOK_" + toOne.name; }

// Ordered to-many relationships whose order lives beside their inverse's column.
inline bool needsOrderColumn(const RelationshipDescription& r) {
    return !r.toMany && r.inverse && r.inverse->toMany && r.inverse->ordered;
}

// A piece of SQL and the values bound to its parameters, in order.
struct Sql {
    std::string text;
    std::vector<Value> binds;
};

} // namespace store::sql
