#pragma once

#include <vector>

#include "docstore/Value.h"

namespace docstore {

// One document of a statement's result: its fields with "_id".
class QueryItem {
public:
    explicit QueryItem(Value::Map value) : m_value(std::move(value)) {}
    const Value::Map& value() const { return m_value; }
    bool operator==(const QueryItem&) const = default;

private:
    Value::Map m_value;
};

using QueryResult = std::vector<QueryItem>;

} // namespace docstore
