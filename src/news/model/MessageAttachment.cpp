/*
 * Gives a newly inserted attachment a random UUID as its guid.
 */
#include "news/model/MessageAttachment.h"

#include "base/UUID.h"

namespace corvane {

void MessageAttachment::awakeFromInsert() { setGuid(base::UUID::random().uuidString()); }

} // namespace corvane
