#pragma once

#include <memory>
#include <vector>

#include "docstore/Value.h"

namespace docstore {

// One document of a statement's result: its fields with "_id". The fields
// are shared and never changed: the results an observer is handed after
// each commit share the documents they have in common rather than copy them.
class QueryItem {
public:
    explicit QueryItem(Value::Map value) : m_value(std::make_shared<const Value::Map>(std::move(value))) {}
    const Value::Map& value() const {
        static const Value::Map none;
        return m_value ? *m_value : none;
    }
    bool operator==(const QueryItem& other) const {
        return m_value == other.m_value || value() == other.value();
    }

private:
    std::shared_ptr<const Value::Map> m_value;
};

using QueryResult = std::vector<QueryItem>;

} // namespace docstore
