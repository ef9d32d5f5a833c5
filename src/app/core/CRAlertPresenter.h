#pragma once

#include <string>

namespace corvane {

// Shows an alert with one OK button to the user; the screens layer
// implements it over the app's main window.
class CRAlertPresenter {
public:
    virtual ~CRAlertPresenter() = default;
    virtual void showAlert(const std::string& title, const std::string& message) = 0;
};

} // namespace corvane
