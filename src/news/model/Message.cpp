#include "news/model/Message.h"

namespace corvane {

void Message::awakeFromInsert() {
    setIsNew(true);
    setIsHidden(false);
    setTimestamp(base::Date::now());
}

} // namespace corvane
