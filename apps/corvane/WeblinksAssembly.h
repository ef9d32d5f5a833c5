#pragma once

#include <functional>
#include <memory>

#include "eforms/web/CRWebFormViewController.h"

namespace ui {
class ViewController;
}

namespace corvane {

class CRIndexManager;
class CRPreferences;

// The weblinks tab's root screen: the folders and the list in their split
// view, the web views of the links (the passport form for a "Sync Links"
// link of the configured server), the search through the full-text index and
// the weblinks' own synchronisation.
std::function<std::shared_ptr<ui::ViewController>()> makeWeblinksRootScreenBuilder(
    CRPreferences& preferences, std::function<CRWebFormServices()> web, std::weak_ptr<CRIndexManager> index,
    std::function<void()> synchronize);

} // namespace corvane
