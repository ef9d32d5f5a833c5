/*
 * Sets the localised placeholder once, when the bar is constructed.
 */
#include "app/ui/CRSearchBar.h"

#include "base/Localization.h"

namespace corvane {

CRSearchBar::CRSearchBar() { setPlaceholder(base::localized("Search")); }

} // namespace corvane
