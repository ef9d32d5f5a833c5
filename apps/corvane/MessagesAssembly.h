#pragma once

#include <functional>
#include <memory>

#include "base/Result.h"
#include "eforms/web/CRWebFormViewController.h"

namespace corvane {

class CRThemeManager;

class CRClassicStatusMessageIntake;
class CRServerStatus;
class CRPersistency;
class CRPreferences;
class Message;

// The message center's viewer: a message's HTML (a push message's text, a
// status message's decoded text with a link for each attachment the main
// context of `persistency` holds the item of) in the message viewer, over `web`.
std::function<std::shared_ptr<ui::ViewController>(const Message& message)> makeMessageViewerFactory(
    CRWebFormServices web, std::shared_ptr<CRPersistency> persistency);

// The message center view the home screen's messages button opens: the
// messages of the main context of `persistency`, each opened in `viewer`;
// a status message the last status of `preferences` still lists is kept
// hidden when deleted. None, with the error logged, when it cannot be made.
std::function<std::shared_ptr<ui::ViewController>()> makeMessageCenterViewFactory(
    CRPreferences& preferences, CRPersistency& persistency,
    std::function<std::shared_ptr<ui::ViewController>(const Message& message)> viewer,
    std::shared_ptr<CRThemeManager> themes);

// The classic back end's intake of the status document's messages into the
// main context of `persistency`; it does nothing while the second-generation
// back end is in use, whose status-message synchroniser writes them instead.
// An error names what it lacks.
base::Result<std::shared_ptr<CRClassicStatusMessageIntake>> makeClassicStatusMessageIntake(
    CRPreferences& preferences, CRPersistency& persistency);

// The new-content banner over the main window, for the app delegate: each
// call makes one, which shows unless one is shown already; it counts the new
// messages in the main context of `persistency`.
std::function<void(const CRServerStatus&)> makeMessageAlertPresenter(CRPreferences& preferences,
                                                                    std::shared_ptr<CRPersistency> persistency,
                                                                    std::shared_ptr<CRThemeManager> themes);
// For the app delegate: tells the banner over the main window, when one is
// up, that what it announced is no longer new.
std::function<void()> makeMessageAlertRefresher();

} // namespace corvane
