#pragma once

#include <functional>
#include <string>

namespace corvane {

// What the multipeer handler shows the crew, implemented above it by the
// screens. Questions wait their turn behind what is on screen: a new one
// never dismisses another. Main thread only.
class CRMultiPeerPrompts {
public:
    virtual ~CRMultiPeerPrompts() = default;
    // Asks whether to let a device connect; `answer` is called once.
    virtual void askToAcceptConnection(const std::string& title, const std::string& message,
                                       const std::string& acceptTitle, const std::string& refuseTitle,
                                       std::function<void(bool accepted)> answer) = 0;
    virtual void showAlert(const std::string& title, const std::string& message) = 0;
    virtual void showSnackbar(const std::string& text, const std::string& systemImage) = 0;
    virtual void stopActivityIndicator() = 0;
    // While a file is on its way; does nothing unless the app shows one.
    virtual void startActivityIndicator() {}
};

} // namespace corvane
