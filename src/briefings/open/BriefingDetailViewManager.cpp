/*
 * Builds a debug text that names the holder and the two view controllers it keeps, each by type
 * and address.
 */
#include "briefings/open/BriefingDetailViewManager.h"

#include <cstdio>

#include "briefings/open/CRBriefingSplitViewController.h"
#include "ui/ViewController.h"

namespace corvane {

namespace {

std::string describe(const void* object, const char* type) {
    if (!object) return "(null)";
    char text[96];
    std::snprintf(text, sizeof text, "<%s: %p>", type, object);
    return text;
}

} // namespace

std::string BriefingDetailViewManager::description() const {
    // The "" given as type for an empty pointer is not printed: describe() answers "(null)" before
    // it reads the type.
    return describe(this, "BriefingDetailViewManager") + " splitViewController:" +
           describe(m_splitViewController.get(), m_splitViewController ? m_splitViewController->typeName() : "") +
           " detailViewController:" +
           describe(m_detailViewController.get(), m_detailViewController ? m_detailViewController->typeName() : "");
}

} // namespace corvane
