#pragma once

#include <memory>
#include <string>

#include "base/Result.h"

namespace ui {
class ViewController;
} // namespace ui

namespace corvane {

// Opens an eReport package of the transfer area as a form the crew fill in.
// The app implements it over the eForm editor, which takes the package as
// any from outside: its entries confined to its folder, its own template
// and style sheet, unpacked away from the area. The transfer screens know
// nothing more of eForms.
//
// Main thread.
class CRTransferFormOpener {
public:
    virtual ~CRTransferFormOpener() = default;
    // The form's screen for the package at `path`, for the caller to push; it
    // leaves the navigation stack by itself when the crew close it. An error
    // when the package is no form that can be opened.
    virtual base::Result<std::shared_ptr<ui::ViewController>> openPackage(const std::string& path) = 0;
};

} // namespace corvane
