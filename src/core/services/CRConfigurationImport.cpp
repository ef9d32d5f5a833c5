/*
 * Holds the table that turns text settings into calls on CRPreferences. A row joins a key, a tag
 * for the kind of text it expects, a flag for empty values and a function that parses the text and
 * stores it; macros write the common row shapes and a few rows are spelled out. The table only
 * describes the work: it looks up no configuration, and its functions do not test acceptsEmpty, so
 * whoever walks the rows has to find the values, honour that flag and then call apply. Rows share
 * no state except the preferences object they are handed.
 */
#include "core/services/CRConfigurationImport.h"

#include "base/Value.h"
#include "core/services/CRPreferences.h"

namespace corvane {
namespace {

using C = CRConfigurationKey::Conversion;
using P = CRPreferences;

// Both kinds of switch row parse through here, the CFG_BOOL ones and the hand-written
// LogoutButtonAtHomeEnabled, so a given text means the same for every switch. Which words count as
// true is decided in base::Value alone.
bool toBool(const std::string& v) { return base::Value::boolFromString(v); }
// The number stays 64 bits wide up to the setter, so any narrowing happens in the call that a
// CFG_INT row makes.
std::int64_t toInt(const std::string& v) { return base::Value::integerFromString(v); }

// The call argument is pasted into the lambda body, which is why rows can use p and v although
// neither exists where the row is written. The lambda must capture nothing, since only then does
// it convert to the plain function pointer in apply. A row making two calls wraps them in
// parentheses: the preprocessor splits arguments at bare commas, so an unwrapped (k, first,
// second) would count as three arguments for a macro that takes two.
#define CFG_STRING(k, call)                                           \
    {                                                                 \
        k, C::String, false, [](P& p, const std::string& v) { call; } \
    }
// Parses the text once into b before the call runs, so a row that stores a switch in two places,
// such as AllowHidingTabs, writes the same value to both. The maybe_unused mark lets a row work
// from v instead without a compiler warning.
#define CFG_BOOL(k, call)                                   \
    {                                                       \
        k, C::Bool, false, [](P& p, const std::string& v) { \
            [[maybe_unused]] bool b = toBool(v);            \
            call;                                           \
        }                                                   \
    }
// Works like CFG_BOOL with n as the parsed number. The row hands n on unchanged, so "30" for
// BackupLocalDocumentsDays reaches setBackupDocumentsDays as 30.
#define CFG_INT(k, call)                                       \
    {                                                          \
        k, C::Integer, false, [](P& p, const std::string& v) { \
            [[maybe_unused]] std::int64_t n = toInt(v);        \
            call;                                              \
        }                                                      \
    }
// The text is passed on unparsed, because updateModuleStatusWithEnabledStatus takes the status as
// a string; the separate tag keeps these rows distinguishable from plain strings. One key may
// drive several modules: IsDocumentationModuleEnabled updates moduleDocumentation and then
// moduleConfirmation with the same text, the comma operator fixing that order.
#define CFG_MODULE(k, call)                                                 \
    {                                                                       \
        k, C::ModuleStatus, false, [](P& p, const std::string& v) { call; } \
    }

// Reads one of the two mail settings, changes its recipient and stores it again. The document flag
// picks both the getter and the setter, and the two picks must agree, or the settings of one kind
// of report would overwrite those of the other. EMailForBugReport passes false and
// EMailForDocumentBugReport passes true.
void setBugReportRecipient(P& p, const std::string& address, bool document) {
    // Only existing mail settings get the address; without them the key stays absent.
    auto report = document ? p.eMailDocumentBugReport() : p.eMailBugReport();
    // The settings may be absent, and then there is nothing to dereference; control goes on to the
    // store step with the empty value.
    if (report) {
        // The list holds exactly one entry, the text as it came: "a,b" would be passed as one
        // recipient, not split into two.
        report->setToRecipients(std::vector<std::string>{address});
    }
    // Storing happens outside the test above, so the setter also runs when no settings were found
    // and is then given back the same absence that was read.
    if (document) {
        p.setEMailDocumentBugReport(report);
    } else {
        p.setEMailBugReport(report);
    }
}

} // namespace

// The vector is built on the first call and lives until the program ends; the language makes that
// first construction happen once even when several threads arrive together. Callers get a const
// reference, so rows cannot be altered or added at run time, and a new key has to be written into
// the table below.
const std::vector<CRConfigurationKey>& configurationKeys() {
    // Position matters where two rows write one setting. IsPDFColorInvertingEnabled and
    // IsPDFColorsInvertingEnabled both call setIsPDFColorsInvertingEnabled, so when a
    // configuration carries both, the later row's value stays. Key spelling matters too:
    // eFormActionSendERPEnabled starts in lower case while EFormActionSendPdfEnabled does not, and
    // evening them out would change which configured name matches. Rows naming
    // helpButtonAppearance or themes each set a single entry of that dictionary.
    // PasscodeReuseDuration is written by hand because no macro covers Double, and the two rows
    // with a true flag because the macros fix it to false.
    static const std::vector<CRConfigurationKey> keys = {
        CFG_STRING("UserName", p.setUser(v)),
        CFG_STRING("UserPassword", p.setPassword(v)),
        CFG_STRING("Tenant", p.setTenant(v)),
        CFG_STRING("DefaultServerUrl", p.setDefaultServerUrl(v)),
        CFG_BOOL("TestingModeEnabled", p.setIsTesting(b)),
        CFG_STRING("EMailForBugReport", setBugReportRecipient(p, v, false)),
        CFG_STRING("EMailForDocumentBugReport", setBugReportRecipient(p, v, true)),
        CFG_INT("MaxLocalDocumentRevisionCount", p.setVersionCountToStore(n)),
        CFG_INT("BackupLocalDocumentsDays", p.setBackupDocumentsDays(n)),
        CFG_INT("MarkDocumentModifiedDays", p.setMarkModifiedDays(n)),
        CFG_INT("MarkDocumentDownloadedDays", p.setMarkDownloadedDays(n)),
        CFG_BOOL("MarkDocumentAsNewOnlyOnRevisionChange", p.setMarkNewOnRevisionChange(b)),
        CFG_BOOL("MarkDocumentAsReadWhenOpened", p.setMarkReadWhenOpened(b)),
        CFG_BOOL("FTSEnabled", p.setFtsEnabled(b)),
        CFG_BOOL("SleepModeEnabled", p.setSleepMode(b)),
        CFG_BOOL("AppGoesIdleDuringCharging", p.setAppGoesIdleDuringCharging(b)),
        CFG_STRING("DefaultTheme", p.setDefaultTheme(v)),
        CFG_BOOL("SendingStatisticsToServerEnabled", p.setSendStatisticsToServerEnabled(b)),
        CFG_BOOL("OneDriveEnabled", p.setTrasferOneDriveEnabledUserDefaults(b)),
        CFG_STRING("ServiceAccountUserName", p.setServiceUser(v)),
        CFG_STRING("ServiceAccountPassword", p.setServicePassword(v)),
        CFG_BOOL("UseKeycloak", p.setIsOAuthEnabled(b)),
        CFG_BOOL("DirectKeycloakAuthEnabled", p.setIsKeycloakAuthEnabled(b)),
        CFG_STRING("OAuthAuthority", p.setOAuthAuthority(v)),
        CFG_STRING("OAuthResource", p.setOAuthResource(v)),
        CFG_STRING("ClientID", p.setOAuthClientID(v)),
        CFG_STRING("RedirectURL", p.setOAuthRedirectURL(v)),
        CFG_STRING("OAuthAuthorizationURL", p.setOAuthAuthorizationURL(v)),
        CFG_STRING("OAuthLogoutURL", p.setOAuthLogoutURL(v)),
        CFG_STRING("OAuthTokenURL", p.setOAuthTokenURL(v)),
        {"OAuthPrompt", C::String, true, [](P& p, const std::string& v) { p.setOAuthPrompt(v); }},
        CFG_STRING("KeycloakURL", p.setKeycloakBaseURL(v)),
        CFG_STRING("BOXSSID", p.setBoxssid(v)),
        CFG_BOOL("CheckServerStatusEnabled", p.setCheckServerStatusEnabled(b)),
        CFG_BOOL("DownloadOnWiFiOnly", p.setDownloadOnWiFiOnlyEnabled(b)),
        CFG_BOOL("IsPasscodeEnabled", p.setIsPasscodeEnabled(b)),
        {"PasscodeReuseDuration", C::Double, false,
         [](P& p, const std::string& v) { p.setPasscodeReuseDuration(base::Value::doubleFromString(v)); }},
        CFG_BOOL("UploadEFormsImmediately", p.setUploadEFormsImmediately(b)),
        CFG_BOOL("UploadConfirmationsImmediately", p.setIsConfirmImmediately(b)),
        CFG_BOOL("ShouldRemoveWatermarksFromPDF", p.setShouldRemoveWatermarksFromPDF(b)),
        CFG_BOOL("IsPDFColorInvertingEnabled", p.setIsPDFColorsInvertingEnabled(b)),
        CFG_BOOL("TcpModeEnabled", p.setTcpModeEnabled(b)),
        CFG_BOOL("MultiPeerModeEnabled", p.setMultiPeerModeEnabled(b)),
        CFG_BOOL("TransferringDataViaProtocolMessageEnabled", p.setTransferringDataViaProtocolMessageEnabled(b)),
        CFG_BOOL("DittoEnabled", p.setDittoEnabled(b)),
        CFG_INT("DaysForConfirmation", p.setDaysForConfirmation(n)),
        CFG_BOOL("UploadBriefingsImmediately", p.setUploadBriefingsImmediately(b)),
        CFG_BOOL("RemoveBriefingsFromViewEnabled", p.setRemoveBriefingsFromViewEnabled(b)),
        CFG_STRING("MemoFolderName", p.setMemoFolderName(v)),
        CFG_STRING("NoticesFolderName", p.setNoticesFolderName(v)),
        CFG_STRING("HelpContent", p.setHelpContent(v)),
        CFG_STRING("DittoSharedKey", p.setStringForKey(v, "dittoSharedKey")),
        CFG_MODULE("IsBriefingModuleEnabled", p.updateModuleStatusWithEnabledStatus("moduleBriefing", v)),
        CFG_MODULE("IsDocumentationModuleEnabled", (p.updateModuleStatusWithEnabledStatus("moduleDocumentation", v),
                                                    p.updateModuleStatusWithEnabledStatus("moduleConfirmation", v))),
        CFG_MODULE("IsEFormsModuleEnabled", p.updateModuleStatusWithEnabledStatus("moduleEReporting", v)),
        CFG_MODULE("IsNoticesModuleEnabled", p.updateModuleStatusWithEnabledStatus("moduleNotices", v)),
        CFG_MODULE("IsCrewMemoModuleEnabled", p.updateModuleStatusWithEnabledStatus("moduleMemo", v)),
        CFG_MODULE("IsTransferModuleEnabled", p.updateModuleStatusWithEnabledStatus("moduleTransfer", v)),
        CFG_MODULE("IsWeblinksModuleEnabled", p.updateModuleStatusWithEnabledStatus("moduleWebInterface", v)),
        CFG_MODULE("IsApplicationModuleEnabled", p.updateModuleStatusWithEnabledStatus("moduleApplications", v)),
        CFG_STRING("AlternateAppIconName", p.setAlternateAppIconName(v)),
        CFG_BOOL("DisplayHelpInEveryModule", p.setDisplayHelpInEveryModule(b)),
        CFG_BOOL("HelpButtonDisplayAsIcon", p.setEntryInDictionaryForKey("helpButtonAppearance", "displayAsIcon", b)),
        CFG_STRING("HelpButtonText", p.setEntryInDictionaryForKey("helpButtonAppearance", "helpText", v)),
        // The screens read near namesakes of four keys; both are filled.
        CFG_STRING("RecentBriefingsTitle", (p.setRecentBriefingsTitle(v), p.setStringForKey(v, "recentBriefingTitle"))),
        CFG_STRING("MasterUserTitle", p.setMasterUserTitle(v)),
        CFG_STRING("NonMasterUserTitle", p.setNonMasterUserTitle(v)),
        CFG_STRING("FailoverCopyTitle", p.setFailoverCopyTitle(v)),
        CFG_STRING("ForceFailoverTitle", p.setForceFailoverTitle(v)),
        CFG_BOOL("AllowHidingTabs", (p.setAllowHidingTabs(b), p.setBoolForKey(b, "allowsHidingTabs"))),
        CFG_BOOL("ShowSendEffForTroubleshootingAction", p.setShowSendEffForTroubleshootingAction(b)),
        CFG_BOOL("ShowForceFailoverAction", p.setShowForceFailoverAction(b)),
        CFG_BOOL("ShowRollbackActivationAction", p.setShowRollbackActivationAction(b)),
        CFG_BOOL("ShouldDisplayBriefingDefinitionInCell", p.setShouldDisplayBriefingDefinition(b)),
        CFG_BOOL("BriefingSigningEnabled", p.setBriefingSigningEnabled(b)),
        CFG_STRING("OfpVersionWarningMessage", p.setOfpVersionWarningMessage(v)),
        CFG_BOOL("compareOFPVersionBeforeBriefingMerge", p.setCompareOFPVersionBeforeBriefingMerge(b)),
        CFG_BOOL("IsBriefingUploadWithTLC", p.setIsBriefingUploadWithTLC(b)),
        CFG_BOOL("SyncBriefingLoadsheet", p.setSyncBriefingLoadsheet(b)),
        CFG_BOOL("IsEnvironmentVarsAutomatedSyncEnabled", p.setIsEnvironmentVarsAutomatedSyncEnabled(b)),
        CFG_BOOL("ShouldSwitchToWebLinksAfterSynchronization",
                 (p.setShouldSwitchToWebLinksAfterSynchronization(b),
                  p.setBoolForKey(b, "shouldSwitchToWebInterfaceTabAfterSynchronization"))),
        CFG_BOOL("ForceDocumentConfirmation",
                 (p.setForceDocumentConfirmation(b), p.setBoolForKey(b, "forceConfirmation"))),
        CFG_BOOL("EFormsActionsAvailable", p.setEFormsActionsAvailable(b)),
        CFG_BOOL("EFormActionExportPdfEnabled", p.setEFormActionExportPdfEnabled(b)),
        CFG_BOOL("EFormActionSendPdfEnabled", p.setEFormActionSendPdfEnabled(b)),
        CFG_BOOL("eFormActionExportERPEnabled", p.setEFormActionExportERPEnabled(b)),
        CFG_BOOL("eFormActionSendERPEnabled", p.setEFormActionSendERPEnabled(b)),
        CFG_BOOL("EFormActionPrintEnabled", p.setEFormActionPrintEnabled(b)),
        CFG_STRING("EMailBugReportSubject", p.setEMailBugReportSubject(v)),
        CFG_STRING("EMailDocumentBugReportSubject", p.setEMailDocumentBugReportSubject(v)),
        CFG_BOOL("TransferExportEnabled", p.setTransferExportEnabled(b)),
        CFG_BOOL("TransferBackupEnabled", p.setTransferBackupEnabled(b)),
        CFG_BOOL("TransferImportEnabled", p.setTransferImportEnabled(b)),
        CFG_BOOL("TransferClearAllEnabled", p.setTransferClearAllEnabled(b)),
        CFG_BOOL("PushNotificationsEnabled", p.setPushNotificationsEnabled(b)),
        CFG_BOOL("CanChangeUser", p.setCanChangeUser(b)),
        CFG_BOOL("canConfirmAfterReading", p.setCanConfirmAfterReading(b)),
        CFG_INT("CdnSyncMode", p.setCdnSyncMode(n)),
        CFG_BOOL("ShowIndexedDocumentsInfo", p.setShowIndexedDocumentsInfo(b)),
        CFG_BOOL("Newsticker20Enabled", p.setNewsticker20Enabled(b)),
        CFG_BOOL("IsPrioritySyncEnabled", p.setIsPrioritySyncEnabled(b)),
        CFG_BOOL("IsPriorityModuleBriefing", p.setIsPriorityModuleBriefing(b)),
        CFG_BOOL("IsQRCodeEnabled", p.setIsQRCodeEnabled(b)),
        CFG_BOOL("ShouldDisplayMemoryMessage", p.setShouldDisplayMemoryMessage(b)),
        CFG_BOOL("IsPDFColorsInvertingEnabled", p.setIsPDFColorsInvertingEnabled(b)),
        CFG_BOOL("DocumentDownloadPriorityEnabled", p.setDocumentDownloadPriorityEnabled(b)),
        {"LogoutButtonAtHomeEnabled", C::Bool, true,
         [](P& p, const std::string& v) { p.setBoolForKey(toBool(v), "logoutButtonAtHomeEnabled"); }},
        CFG_STRING("DayThemeName", p.setEntryInDictionaryForKey("themes", "day", v)),
        CFG_STRING("NightThemeName", p.setEntryInDictionaryForKey("themes", "night", v)),
    };
    // Rows never move once built, so a pointer or reference to one, and its key text, stays usable
    // as long as the table does.
    return keys;
}

#undef CFG_STRING
#undef CFG_BOOL
#undef CFG_INT
#undef CFG_MODULE

} // namespace corvane
