#pragma once

#include <string>

#include "ui/View.h"

namespace ui {

// A view a collection view hands out again: cells and section headers/footers.
class CollectionReusableView : public View {
public:
    explicit CollectionReusableView(std::string reuseIdentifier = {}) : m_reuseIdentifier(std::move(reuseIdentifier)) {}
    const char* typeName() const override { return "CollectionReusableView"; }
    const std::string& reuseIdentifier() const { return m_reuseIdentifier; }
    // Called before the collection view hands the view out again.
    virtual void prepareForReuse() {}

private:
    std::string m_reuseIdentifier;
};

} // namespace ui
