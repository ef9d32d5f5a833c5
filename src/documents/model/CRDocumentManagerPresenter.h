#pragma once

#include <string>

namespace corvane {

// Where the document manager shows what it tells the user: the screens
// implement it (on the main thread) and hand it to the manager.
class CRDocumentManagerPresenter {
public:
    virtual ~CRDocumentManagerPresenter() = default;
    virtual void showSnackbar(const std::string& text, const std::string& systemImageName) = 0;
    virtual void showAlert(const std::string& title, const std::string& message) = 0;
};

} // namespace corvane
