#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/ui/CRSortPopUpViewController.h"
#include "base/ObserverList.h"
#include "base/Result.h"
#include "base/Value.h"

namespace corvane {

// A list's chosen sort column, sort order and view column. Changes of each
// field are announced with the field, so that the sort controller can write
// the state through.
class CRSortState : public CRSortStateProtocol {
public:
    static constexpr std::uint64_t kAscending = 1;
    enum class Field { SortColumn, ViewColumn, SortOrder };

    std::string sortColumn() const override { return m_sortColumn.value_or(""); }
    const std::optional<std::string>& sortColumnValue() const { return m_sortColumn; }
    void setSortColumn(std::string column) override;
    std::string viewColumn() const override { return m_viewColumn.value_or(""); }
    const std::optional<std::string>& viewColumnValue() const { return m_viewColumn; }
    void setViewColumn(std::string column) override;
    // 1 ascending; any other value descending.
    std::uint64_t sortOrder() const override { return m_sortOrder; }
    void setSortOrder(std::uint64_t order) override;
    bool ascending() const { return m_sortOrder == kAscending; }

    // The stored form: a dictionary with "sortOrder" (integer), "sortColumn"
    // and "viewColumn" (strings, absent when not set).
    base::Value archive() const;
    // Reads the stored form back, accepting only those keys with those
    // types; anything else is an error naming what was wrong.
    static base::Result<CRSortState> unarchive(const base::Value& archived);

    base::ObserverToken addChangeObserver(std::function<void(Field)> observer) const {
        return m_observers.add(std::move(observer));
    }

    CRSortState() = default;
    CRSortState(const CRSortState& other)
        : m_sortOrder(other.m_sortOrder), m_sortColumn(other.m_sortColumn), m_viewColumn(other.m_viewColumn) {}
    CRSortState& operator=(const CRSortState& other) {
        m_sortOrder = other.m_sortOrder;
        m_sortColumn = other.m_sortColumn;
        m_viewColumn = other.m_viewColumn;
        return *this;
    }

private:
    std::uint64_t m_sortOrder = 0;
    std::optional<std::string> m_sortColumn;
    std::optional<std::string> m_viewColumn;
    base::ObserverList<Field> m_observers;
};

} // namespace corvane
