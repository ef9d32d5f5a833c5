/*
 * Builds the PDF viewer's bar button in one step: icon from the viewer services, localized
 * accessibility label, identifier that is not localized, and the caller's action.
 */
#include "viewers/screens/CRPDFOpenInBarButton.h"

#include "base/Localization.h"

namespace corvane {

std::shared_ptr<CRPDFOpenInBarButton> CRPDFOpenInBarButton::make(const CRViewerServices& services, Action action) {
    auto button = std::make_shared<CRPDFOpenInBarButton>();
    button->setImage(image(services));
    button->setAccessibilityLabel(base::localized("Open in"));
    button->setAccessibilityIdentifier("pdf.openin");
    button->setAction(std::move(action));
    return button;
}

} // namespace corvane
