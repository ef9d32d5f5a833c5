/*
 * Gives each newly inserted system file version a random UUID.
 */
#include "documents/SystemFileVersion.h"

#include "base/UUID.h"

namespace corvane {

void SystemFileVersion::awakeFromInsert() { setCrUIID(base::UUID::random().uuidString()); }

} // namespace corvane
