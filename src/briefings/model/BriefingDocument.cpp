#include "briefings/model/BriefingDocument.h"

#include "base/UUID.h"

namespace corvane {

void BriefingDocument::awakeFromInsert() {
    setCrUIID(base::UUID::random().uuidString());
}

} // namespace corvane
