#pragma once

#include <functional>
#include <memory>

#include "app/ui/CRCustomSplitViewController.h"
#include "core/services/CRContainerPaths.h"
#include "eforms/web/CRWebFormViewController.h"
#include "signin/screens/CRSignInScreenContext.h"

namespace ui {
class ViewController;
}

namespace corvane {

class CRCrewRunTracker;
class CRIndexDatabase;
class CRPersistency;
class CRPreferences;
class CRSynchronization;

// The weblinks tab's root screen over the main context of `persistency`:
// the folders and the list in their split view, the web views of the links (the passport form for a "Sync Links"
// link of the configured server), the search through the full-text index
// (`indexDatabase`, asked at each search: none finds nothing) and
// the weblinks' own synchronisation by a pull on the list, a run the crew
// asked for (`crewRuns`), after the sign-in screen (`signIn`) when no
// credentials are stored.
std::function<std::shared_ptr<ui::ViewController>()> makeWeblinksRootScreenBuilder(
    CRPreferences& preferences, std::shared_ptr<CRPersistency> persistency, CRContainerPaths paths,
    std::function<CRWebFormServices()> web,
    std::function<std::shared_ptr<CRIndexDatabase>()> indexDatabase, std::weak_ptr<CRSynchronization> engine,
    std::weak_ptr<CRCrewRunTracker> crewRuns, CRSignInScreenContext signIn, CRCustomSplitViewController::Services bar);

} // namespace corvane
