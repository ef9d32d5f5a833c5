#include "core/services/LogData.h"

namespace corvane {

const std::vector<std::string>& LogData::propertyNames() {
    // Never destroyed: records are written from threads that outlive the statics.
    static const auto& names = *new std::vector<std::string>{
#define CORVANE_LOG_DATA_NAME(name, setter) #name,
        CORVANE_LOG_DATA_FIELDS(CORVANE_LOG_DATA_NAME)
#undef CORVANE_LOG_DATA_NAME
    };
    return names;
}

LogData::Text LogData::valueForKey(const std::string& name) const {
#define CORVANE_LOG_DATA_LOOKUP(field, setter) \
    if (name == #field) return m_##field;
    CORVANE_LOG_DATA_FIELDS(CORVANE_LOG_DATA_LOOKUP)
#undef CORVANE_LOG_DATA_LOOKUP
    return std::nullopt;
}

} // namespace corvane
