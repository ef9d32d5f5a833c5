/*
 * Holds the one process-wide appearance record, built on first use.
 */
#include "app/theme/CRAppearance.h"

namespace corvane {

CRAppearance& CRAppearance::shared() {
    static CRAppearance appearance;
    return appearance;
}

} // namespace corvane
