#pragma once

#include "base/Result.h"

namespace corvane {

class Briefing;
class BriefingDescription;
class CRContainerPaths;
class CRLogger;

// Resetting and deleting briefings, with their files. The screen asks the
// crew member first; these do the work and save the record's context,
// reporting a failed save (the context is rolled back then, so the list
// never shows what the store does not hold).
//
// Nothing is left behind: a deleted version takes its package, its working
// folder and its temporary folder with it, whether or not it was downloaded;
// files named by a package hash that another remaining version still uses
// stay. Each records itself in the log it is given; inside a run that is
// already open it records into that run and never closes it.
//
// Main thread, in the records' own context; the files are those under `paths`.
class CRBriefingRemoval {
public:
    // The package of a server version is reset (fetched again on the next
    // synchronisation); a merged, device-made or imported version is
    // deleted, after the reset of the updates directly before it.
    static base::Result<void> resetBriefing(const CRContainerPaths& paths, Briefing& briefing, CRLogger& log);
    // The description with every version and their files.
    static base::Result<void> deleteBriefingDescription(const CRContainerPaths& paths, BriefingDescription& description,
                                                        CRLogger& log);
    // One version; the description too when it was the only one, else its
    // neighbour becomes current when it was.
    static base::Result<void> deleteBriefing(const CRContainerPaths& paths, Briefing& briefing, CRLogger& log);

    // Removes the version's package, working and temporary folders unless
    // another version outside `leaving` uses the same package hash.
    static void removeFilesOfBriefing(const CRContainerPaths& paths, const Briefing& briefing,
                                      const BriefingDescription* leaving);
};

} // namespace corvane
