#pragma once

#include <string>

#include "ui/ViewController.h"

namespace corvane {

// What a viewer shows in place of a document it cannot show: why, in words
// a reader understands, and the reason underneath for support.
class CRViewerErrorViewController : public ui::ViewController {
public:
    CRViewerErrorViewController(std::string title, std::string message, std::string reason = {});
    const char* typeName() const override { return "CRViewerErrorViewController"; }

    const std::string& message() const { return m_message; }
    const std::string& reason() const { return m_reason; }

    void viewDidLoad() override;

private:
    std::string m_message;
    std::string m_reason;
};

} // namespace corvane
