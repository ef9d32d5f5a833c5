#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/Error.h"
#include "base/Observable.h"

// One alert to show: a new id for every alert, so that reporting the same
// error twice still shows it again.
struct CRDittoChatErrorAlert {
    std::string id;
    std::string message;
    std::optional<std::string> title; // none: "Error"
    std::function<void()> dismissAction;
};

// Holds the alert a chat screen shows now. Main thread only. Reporting while
// an alert shows replaces it; dismissing clears it.
class CRDittoChatErrorHandler {
public:
    void report(const base::Error& error);
    void setCurrentAlert(std::optional<CRDittoChatErrorAlert> alert) { m_currentAlert.set(std::move(alert)); }
    std::optional<CRDittoChatErrorAlert> currentAlert() const { return m_currentAlert.get(); }
    // Closes the alert, then runs its dismiss action when it has one.
    void dismiss();

    // The localized "Error" and "Dismiss" of the alert.
    static std::string titleOf(const CRDittoChatErrorAlert& alert);
    static std::string dismissLabel();

    base::ObserverToken addObserver(std::function<void()> changed) const {
        return m_currentAlert.addObserver([changed = std::move(changed)](const auto&, const auto&) { changed(); });
    }

private:
    base::Observable<std::optional<CRDittoChatErrorAlert>> m_currentAlert;
};
