/*
 * Gives a newly inserted news version a random UUID as crUIID.
 */
#include "news/model/CRNewsVersion.h"

#include "base/UUID.h"

namespace corvane {

void CRNewsVersion::awakeFromInsert() { setCrUIID(base::UUID::random().uuidString()); }

} // namespace corvane
