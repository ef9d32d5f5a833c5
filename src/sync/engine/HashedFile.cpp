/*
 * Renders a hash entry as one line, with Base64 making the raw digest printable.
 */
#include "sync/engine/HashedFile.h"

#include "base/Base64.h"

namespace corvane {

std::string HashedFile::description() const {
    return "href:" + m_hrefString + " hash(base64-string):" + base::Base64::encode(m_hashData);
}

} // namespace corvane
