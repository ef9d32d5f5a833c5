/*
 * Turns a reader error code into a base::Error that carries the reader's domain, the numeric code
 * and a localized text, with the path attached when it is not empty.
 */
#include "reader/book/QuirebookError.h"

#include "base/Localization.h"

namespace corvane {

base::Error quirebookError(QuirebookError code, const std::string& path) {
    std::string text;
    // Container and package document errors share one text, so only the code tells them apart.
    switch (code) {
    case QuirebookError::bookNotAvailable: text = base::localized("Book not found"); break;
    case QuirebookError::errorInContainer:
    case QuirebookError::errorInOpf: text = base::localized("Invalid book format"); break;
    case QuirebookError::authorNameNotAvailable: text = base::localized("Author name not available"); break;
    case QuirebookError::coverNotAvailable: text = base::localized("Cover image not available"); break;
    case QuirebookError::titleNotAvailable: text = base::localized("Book title not available"); break;
    case QuirebookError::fullPathEmpty: text = base::localized("Book corrupted"); break;
    // The path is added after the lookup, so the localization key stays constant.
    case QuirebookError::invalidImage: text = base::localized("Invalid image at path: ") + path; break;
    }
    base::Error error(kQuirebookErrorDomain, static_cast<long>(code), text);
    if (!path.empty()) error.setUserInfo("path", path);
    return error;
}

} // namespace corvane
