#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/Result.h"

namespace ui {
class ViewController;
}

namespace corvane {

// One opening of an ePub book.
struct CREpubOpening {
    // The ePub file, and the folder its book folder is unpacked into.
    std::string path;
    std::string unzipFolder;
    // A read confirmation is asked for before the crew may leave the book.
    bool confirmationRequired = false;
    // Sharing from the book is offered only for exportable documents.
    bool exportable = true;
    // Run when the crew confirm; empty without a confirmation.
    std::function<void()> confirmationAction;
};

// Opens the reading screen of an ePub book. The reader sits above the
// viewers and the transfer area that open books, so the composition root
// hands them this.
class CREpubOpener {
public:
    virtual ~CREpubOpener() = default;
    // The reading screen to push, or why the book cannot be opened.
    virtual base::Result<std::shared_ptr<ui::ViewController>> openEpub(const CREpubOpening& opening) = 0;
};

} // namespace corvane
