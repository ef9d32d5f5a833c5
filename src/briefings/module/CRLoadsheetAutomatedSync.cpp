/*
 * Gives the loadsheet task its constructor and destructor, neither with work of its own.
 */
#include "briefings/module/CRLoadsheetAutomatedSync.h"

#include "base/Timer.h"

namespace corvane {

CRLoadsheetAutomatedSync::CRLoadsheetAutomatedSync() = default;
CRLoadsheetAutomatedSync::~CRLoadsheetAutomatedSync() = default;

} // namespace corvane
