#pragma once

#include "ui/IndexPath.h"

namespace corvane {

class Document;

// How tiles, list cells and rows report to the grid or the download list.
class CRDocumentViewGridCellDelegate {
public:
    virtual ~CRDocumentViewGridCellDelegate() = default;
    virtual void didTapConfirmButtonForDocumentAtIndexPath(Document& document, ui::IndexPath indexPath) = 0;
    virtual void didLongPressDocumentAtIndexPath(Document& document, ui::IndexPath indexPath) = 0;
    virtual void didTapInfoButtonForDocumentAtIndexPath(Document& document, ui::IndexPath indexPath) = 0;
};

} // namespace corvane
