#pragma once

#include <string>

#include "base/Error.h"

namespace corvane {

// The reader's own failures, each with its text for the crew.
enum class QuirebookError : long {
    bookNotAvailable = 1,
    errorInContainer,
    errorInOpf,
    authorNameNotAvailable,
    coverNotAvailable,
    titleNotAvailable,
    fullPathEmpty,
    invalidImage,
};

inline constexpr const char* kQuirebookErrorDomain = "QuirebookError";

// The error of that case; `path` is the image's path for invalidImage.
base::Error quirebookError(QuirebookError code, const std::string& path = {});

} // namespace corvane
