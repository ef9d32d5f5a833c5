/*
 * Turns errors into alerts held in one observable slot, and closes them again.
 */
#include "peersync/chat/model/CRDittoChatErrorHandler.h"

#include "base/Localization.h"
#include "base/UUID.h"

void CRDittoChatErrorHandler::report(const base::Error& error) {
    setCurrentAlert(CRDittoChatErrorAlert{base::UUID::random().uuidString(), error.localizedDescription(), {}, {}});
}

void CRDittoChatErrorHandler::dismiss() {
    // The alert is copied and the slot cleared before the action runs, so an alert set by the
    // action itself stays up.
    auto alert = currentAlert();
    setCurrentAlert(std::nullopt);
    if (alert && alert->dismissAction) alert->dismissAction();
}

std::string CRDittoChatErrorHandler::titleOf(const CRDittoChatErrorAlert& alert) {
    return alert.title ? *alert.title : base::localized("Error");
}

std::string CRDittoChatErrorHandler::dismissLabel() { return base::localized("Dismiss"); }
