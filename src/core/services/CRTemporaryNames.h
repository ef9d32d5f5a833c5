#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/services/CRContainerPaths.h"

namespace corvane {

// The names the app's writers give files and folders on their way into
// place, and the one sweep at start that removes what a run ended in their
// middle (SIGKILL, power loss) left behind, wherever in the container it
// lies. Only names no crew member or server gives are taken: hidden ones
// with the writers' marks, or with a UUID or a temporary file's random
// part. A writer that adds a name adds it here, so that what is made and
// what is tidied cannot drift apart.
class CRTemporaryNames {
public:
    CRTemporaryNames() = delete;

    // True for a name one of the app's writers gives a file or folder it is
    // still writing.
    static bool isTemporaryName(std::string_view fileName);
    // The part of those names that carries a mark no crew member's file has
    // (a UUID, or a temporary file's random part after the writer's own
    // prefix): the only ones taken among the crew's files, where a hidden
    // ".notes.part" may be theirs.
    static bool isMarkedTemporaryName(std::string_view fileName);

    // Removes every entry below `root` whose name is temporary (folders
    // whole), without following links; answers how many. Below any of
    // `crewFolders` only marked names are taken. Run before any writer of
    // this run has started.
    static std::size_t sweep(const std::filesystem::path& root,
                             const std::vector<std::filesystem::path>& crewFolders = {});
    // The sweep of the whole container.
    static std::size_t sweepContainer(const CRContainerPaths& paths);
};

} // namespace corvane
