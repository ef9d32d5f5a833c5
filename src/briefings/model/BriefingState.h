#pragma once

#include <optional>
#include <string>

namespace corvane {

// The state of one briefing version.
//
// Outside this process a state is a one-character text, "0" to "7": in the
// object store, in BriefingState.xml, in the server's lists, in the
// synchronisation log and in what other devices send. That text never
// changes; briefingStateFromText and briefingStateText below are the one
// place that converts between it and this type. A record with no state, or
// with a text this version does not know, reads as Unknown, which the state
// rules take as none of the states (sort order 0, no badge, no colour); the
// record keeps its text (Briefing::stateText gives it back unchanged) and
// nothing writes Unknown over it.
//
//   text  state          what it is
//   "0"   Informational  listed among the recent briefings; only ever taken
//                        from received metadata, never set on the device
//   "1"   Ready          on the device, not activated
//   "2"   Active         the master's active briefing
//   "3"   ActiveCopy     activated by a user who is not the master
//   "4"   FailoverCopy   the backup of an active briefing, kept by the
//                        device that handed it over
//   "5"   Finalized      finalised by the master, waiting for its upload
//   "6"   ClosedCopy     a finalised copy or backup
//   "7"   Archived       uploaded, superseded, or archived by the user
//
// Transitions and what makes them. All go through
// Briefing::changeBriefingState, which stamps stateChangeDate, except those
// marked "set", which assign the state as it comes. The server's metadata
// and the records of a received package replace the state as they are
// (Briefing::readFromXMLElement), so any state may follow any other there:
// nothing here refuses a move.
//
//   to            from                    made by
//   Ready         new                     CRClassicBriefingsImport (a briefing new to the device)
//   Ready         new (set)               CRBriefingImporter (a package imported from a file)
//   Archived      new (set)               CRBriefingHistoryDownloadOperation (a version from the history)
//   Archived      new                     CRClassicBriefingsImport (while the current version is
//                                         Active, ActiveCopy or FailoverCopy)
//   the old       new / the old           BriefingDescription::assignCurrentBriefing (set): the new
//   current's /   current version         current version takes over the old one's state, which is
//   Archived                              archived
//   Active        Ready and others        Briefing::activate, from
//                                         BriefingActionManager::activateMasterBriefingWithCompletionHandler
//   ActiveCopy    any                     BriefingActionManager::activateSecondaryBriefingWithCompletionHandler
//   Active        ActiveCopy, FailoverCopy BriefingActionManager::showMakeMasterDialogForBriefing
//   Active /      FailoverCopy /          BriefingDetailViewController's make-master button
//   Ready         any but Finalized,      (masterStateForState)
//                 ClosedCopy, Archived
//   Ready         Active, ActiveCopy      BriefingActionManager::rollBackActivationForBriefing
//   Finalized     Active                  Briefing::finalize
//   Active        Finalized               BriefingActionManager::resetFinalizedBriefing
//   ClosedCopy    FailoverCopy            BriefingActionManager::finalizeBackupBriefing
//   ClosedCopy    ActiveCopy              BriefingActionManager::finalizeActiveSecondaryBriefing
//   FailoverCopy  ClosedCopy              BriefingActionManager::rollbackFinalizeBackupForBriefing
//   Archived      any                     BriefingActionManager::archiveBriefing; the upload of a
//                                         finalised briefing: CRFinalizeBriefingOperation (classic),
//                                         CRBriefingSynchronizerUpload (second generation)
//   Active /      ActiveCopy / Active     the server's master flag: CRBriefingSynchronizer,
//   ActiveCopy                            CRClassicBriefingsImport
//   Ready,        any                     CRBriefingSynchronizer, once new versions are applied: a
//   Archived                              full version becomes the Ready current one, the others
//                                         are archived
enum class BriefingState {
    Informational,
    Ready,
    Active,
    ActiveCopy,
    FailoverCopy,
    Finalized,
    ClosedCopy,
    Archived,
    // No state, or a stored text that is none of the above.
    Unknown,
};

// The state a stored text names; Unknown for none or any other text.
BriefingState briefingStateFromText(const std::optional<std::string>& text);
// The stored text of a state, "0" to "7"; the empty text for Unknown, which
// is never stored.
const char* briefingStateText(BriefingState state);

} // namespace corvane
