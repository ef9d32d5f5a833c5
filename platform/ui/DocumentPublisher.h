#pragma once

#include <optional>
#include <string>

namespace ui {

// Serves files the app holds to the page that draws the screens, so that a
// view drawn there (a PDF document's) can fetch them from the page's own
// origin. Screens know the front end only through this; the front end's
// registry of documents implements it.
//
// Any thread.
class DocumentPublisher {
public:
    virtual ~DocumentPublisher() = default;

    // Serves `body` to the page and answers the path on the page's origin
    // where it is: `replacing` when given (a path this answered before, whose
    // body this one replaces), else a new path, hard to guess, ending in
    // `fileName`. None when the body is too large to serve; nothing changes then.
    virtual std::optional<std::string> publishToPage(std::string body, const std::string& mimeType,
                                                     const std::string& fileName, const std::string& replacing) = 0;
    // Stops serving what publishToPage put at `path`.
    virtual void withdrawFromPage(const std::string& path) = 0;
};

} // namespace ui
