#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "store/ObjectID.h"
#include "ui/Image.h"
#include "ui/IndexPath.h"

namespace corvane {

class CRDocumentViewGridCellDelegate;

// The content of one row of a document list: which document, its icon, its
// place and who hears its actions. Only the document decides equality, so a
// row that moves or gets another icon keeps its content view; without a
// document a configuration equals none, itself included, and always goes
// through the row's update.
struct CRDocumentListConfiguration {
    std::optional<store::ObjectID> document;
    std::optional<ui::Image> icon;
    std::optional<ui::IndexPath> indexPath;
    std::weak_ptr<CRDocumentViewGridCellDelegate> delegate;
    std::optional<bool> isDocumentDownloadViewController;

    bool operator==(const CRDocumentListConfiguration& other) const {
        return document.has_value() && other.document.has_value() && *document == *other.document;
    }
    std::size_t hash() const;
};

} // namespace corvane
