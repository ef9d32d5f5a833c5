#pragma once

#include <filesystem>
#include <memory>

#include "reader/center/QuirebookCenter.h"
#include "reader/config/QuirebookConfig.h"

namespace base {
class UserDefaults;
}

namespace corvane {

class QuirebookContainer;

// The reader's bookmarks, their list, the player and its menu, hooked into
// the reading screen of one opening. The container is known only once it is
// made: the hooks find it through `container` at each use and do nothing
// once it is gone.
void addReaderMarksHooks(QuirebookCenterHooks& hooks, std::shared_ptr<std::weak_ptr<QuirebookContainer>> container,
                         std::filesystem::path epubViewerFolder, std::shared_ptr<QuirebookConfig> config,
                         base::UserDefaults* defaults);

} // namespace corvane
