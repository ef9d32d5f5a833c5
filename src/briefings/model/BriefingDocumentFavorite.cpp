#include "briefings/model/BriefingDocumentFavorite.h"

#include "base/UUID.h"

namespace corvane {

void BriefingDocumentFavorite::awakeFromInsert() {
    setCrUIID(base::UUID::random().uuidString());
}

} // namespace corvane
