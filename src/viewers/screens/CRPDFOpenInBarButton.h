#pragma once

#include <memory>

#include "ui/BarButtonItem.h"
#include "viewers/screens/CRViewerServices.h"

namespace corvane {

// The PDF viewer's "open in" button, with the app's own icon.
class CRPDFOpenInBarButton : public ui::BarButtonItem {
public:
    static std::shared_ptr<CRPDFOpenInBarButton> make(const CRViewerServices& services, Action action);
    // The app icon "openInIcon".
    static ui::Image image(const CRViewerServices& services) { return services.icon("openInIcon"); }
};

} // namespace corvane
