/*
 * Checks that a configuration, a dictionary of keys and mostly text values, ends up in the right
 * preferences with the right conversions. A table pairs configuration keys with an input, a
 * function that reads the setting back and the expected result; small helpers turn the differing
 * getter types into one value type so that a single loop can compare them. The fixture stores a
 * starting state and then starts the preferences on it, since some keys only change what is
 * already stored. The remaining tests cover odd texts, values that are not text, keys that affect
 * the same setting, and missing module lists or mail settings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "CRPreferencesTestSupport.h"
#include "core/services/CRConfigurationImport.h"

namespace corvane {
namespace {
using testing::PreferencesEnvironment;
using P = CRPreferences;
using base::Value;

// These overloads bring the getters' return types to one Value. An absent optional becomes an
// empty Value, which differs from an empty text or false, so "not set" and "set to nothing" stay
// apart in the comparisons.
Value v(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }
Value v(bool b) { return Value(b); }
Value v(std::int64_t n) { return Value(n); }
Value v(double d) { return Value(d); }
Value v(const std::optional<std::int64_t>& n) { return n ? Value(*n) : Value(); }
// A missing dictionary and a missing key both give an empty Value, so a row fails with a readable
// difference instead of an exception from at().
Value entry(const std::optional<base::ValueDictionary>& d, const char* key) {
    if (!d || !d->count(key)) {
        return Value();
    }
    return d->at(key);
}
// A module that is not in the stored list gives an empty Value, which equals neither true nor
// false.
Value module(const P& p, const char* name) {
    auto e = testing::moduleEnabled(p, name);
    return e ? Value(*e) : Value();
}
// Gives the recipients as an array, or an empty Value when there is no mail setting or it has no
// recipient list. The subject is not looked at here, as other rows check it.
Value recipients(const std::optional<CREmailBugReport>& r) {
    if (!r || !r->toRecipients()) {
        return Value();
    }
    base::ValueArray list;
    for (const auto& a : *r->toRecipients()) {
        list.emplace_back(a);
    }
    return Value(list);
}

// One row of the table: the key and text as a configuration would hold them, and how the effect is
// seen. The reader may look at several settings when one key feeds more than one.
struct KeyCase {
    const char* key;
    const char* input;
    std::function<Value(P&)> read;
    // The type counts as well as the content: 7 is a number and not the text "7", and a switch is
    // a true boolean.
    Value expected;
};

// Each configuration key with a value whose effect differs from the setting's
// state before the import, so a key landing in the wrong place shows.
const std::vector<KeyCase>& keyCases() {
    // The rows run in this order on one store, so a row sees what earlier ones left behind. The
    // two keys for inverted PDF colours share a setting: the first turns it on and the later one
    // turns it off, which would change nothing if it came first. The empty OAuthPrompt counts as a
    // change because the fixture stores "login". Some inputs also show a conversion: "90.5s" is
    // read up to the s as 90.5, and the Keycloak address is read back as a token address with
    // "/token" added.
    static const std::vector<KeyCase> cases = {
        {"UserName", "pilot", [](P& p) { return v(p.user()); }, "pilot"},
        {"UserPassword", "pw", [](P& p) { return v(p.password()); }, "pw"},
        {"Tenant", "t1", [](P& p) { return v(p.tenant()); }, "t1"},
        {"DefaultServerUrl", "https://s", [](P& p) { return v(p.defaultServerUrl()); }, "https://s"},
        {"TestingModeEnabled", "YES", [](P& p) { return v(p.isTesting()); }, true},
        {"EMailForBugReport", "a@x", [](P& p) { return recipients(p.eMailBugReport()); }, base::ValueArray{"a@x"}},
        {"EMailForDocumentBugReport", "d@x", [](P& p) { return recipients(p.eMailDocumentBugReport()); },
         base::ValueArray{"d@x"}},
        {"MaxLocalDocumentRevisionCount", "7", [](P& p) { return v(p.versionCountToStore()); }, 7},
        {"BackupLocalDocumentsDays", "8", [](P& p) { return v(p.backupDocumentsDays()); }, 8},
        {"MarkDocumentModifiedDays", "9", [](P& p) { return v(p.markModifiedDays()); }, 9},
        {"MarkDocumentDownloadedDays", "10", [](P& p) { return v(p.markDownloadedDays()); }, 10},
        {"MarkDocumentAsNewOnlyOnRevisionChange", "YES", [](P& p) { return v(p.markNewOnRevisionChange()); }, true},
        {"MarkDocumentAsReadWhenOpened", "YES", [](P& p) { return v(p.markReadWhenOpened()); }, true},
        {"FTSEnabled", "YES", [](P& p) { return v(p.ftsEnabled()); }, true},
        {"SleepModeEnabled", "NO", [](P& p) { return v(p.sleepMode()); }, false},
        {"AppGoesIdleDuringCharging", "NO", [](P& p) { return v(p.appGoesIdleDuringCharging()); }, false},
        {"DefaultTheme", "night", [](P& p) { return v(p.defaultTheme()); }, "night"},
        {"SendingStatisticsToServerEnabled", "YES", [](P& p) { return v(p.sendStatisticsToServerEnabled()); }, true},
        {"OneDriveEnabled", "YES", [](P& p) { return v(p.trasferOneDriveEnabledUserDefaults()); }, true},
        {"ServiceAccountUserName", "svc", [](P& p) { return v(p.serviceUser()); }, "svc"},
        {"ServiceAccountPassword", "svcpw", [](P& p) { return v(p.servicePassword()); }, "svcpw"},
        {"UseKeycloak", "YES", [](P& p) { return v(p.isCorvane20()); }, true},
        {"DirectKeycloakAuthEnabled", "YES", [](P& p) { return v(p.isKeycloakAuthEnabled()); }, true},
        {"OAuthAuthority", "auth", [](P& p) { return v(p.oAuthAuthority()); }, "auth"},
        {"OAuthResource", "res", [](P& p) { return v(p.oAuthResource()); }, "res"},
        {"ClientID", "client", [](P& p) { return v(p.oAuthClientID()); }, "client"},
        {"RedirectURL", "app://r", [](P& p) { return v(p.oAuthRedirectURL()); }, "app://r"},
        {"OAuthAuthorizationURL", "https://a", [](P& p) { return v(p.stringForKey("oAuthAuthorizationURL")); },
         "https://a"},
        {"OAuthLogoutURL", "https://l", [](P& p) { return v(p.stringForKey("oAuthLogoutURL")); }, "https://l"},
        {"OAuthTokenURL", "https://t", [](P& p) { return v(p.stringForKey("oAuthTokenURL")); }, "https://t"},
        {"OAuthPrompt", "", [](P& p) { return v(p.oAuthPrompt()); }, ""},
        {"KeycloakURL", "https://kc/realms/r", [](P& p) { return v(p.oAuthTokenURL()); }, "https://kc/realms/r/token"},
        {"BOXSSID", "box", [](P& p) { return v(p.boxssid()); }, "box"},
        {"CheckServerStatusEnabled", "YES", [](P& p) { return v(p.checkServerStatusEnabled()); }, true},
        {"DownloadOnWiFiOnly", "YES", [](P& p) { return v(p.downloadOnWiFiOnlyEnabled()); }, true},
        {"IsPasscodeEnabled", "YES", [](P& p) { return v(p.isPasscodeEnabled()); }, true},
        {"PasscodeReuseDuration", "90.5s", [](P& p) { return v(p.passcodeReuseDuration()); }, 90.5},
        {"UploadEFormsImmediately", "YES", [](P& p) { return v(p.uploadEFormsImmediately()); }, true},
        {"UploadConfirmationsImmediately", "YES", [](P& p) { return v(p.isConfirmImmediately()); }, true},
        {"ShouldRemoveWatermarksFromPDF", "YES", [](P& p) { return v(p.shouldRemoveWatermarksFromPDF()); }, true},
        {"IsPDFColorInvertingEnabled", "YES", [](P& p) { return v(p.isPDFColorsInvertingEnabled()); }, true},
        {"TcpModeEnabled", "YES", [](P& p) { return v(p.tcpModeEnabled()); }, true},
        {"MultiPeerModeEnabled", "NO", [](P& p) { return v(p.multiPeerModeEnabled()); }, false},
        {"TransferringDataViaProtocolMessageEnabled", "YES",
         [](P& p) { return v(p.transferringDataViaProtocolMessageEnabled()); }, true},
        {"DittoEnabled", "YES", [](P& p) { return v(p.dittoEnabled()); }, true},
        {"DaysForConfirmation", "-3", [](P& p) { return v(p.daysForConfirmation()); }, -3},
        {"UploadBriefingsImmediately", "YES", [](P& p) { return v(p.uploadBriefingsImmediately()); }, true},
        {"RemoveBriefingsFromViewEnabled", "YES", [](P& p) { return v(p.removeBriefingsFromViewEnabled()); }, true},
        {"MemoFolderName", "memos", [](P& p) { return v(p.memoFolderName()); }, "memos"},
        {"NoticesFolderName", "notices", [](P& p) { return v(p.noticesFolderName()); }, "notices"},
        {"HelpContent", "help", [](P& p) { return v(p.helpContent()); }, "help"},
        {"DittoSharedKey", "sk", [](P& p) { return v(p.dittoSharedKey()); }, "sk"},
        {"IsBriefingModuleEnabled", "NO", [](P& p) { return module(p, "moduleBriefing"); }, false},
        {"IsDocumentationModuleEnabled", "NO",
         [](P& p) {
             // One key switches two modules, since confirmations belong with the documents; both
             // are read so that forgetting one would fail the row.
             return Value(base::ValueArray{module(p, "moduleDocumentation"), module(p, "moduleConfirmation")});
         },
         base::ValueArray{false, false}},
        {"IsEFormsModuleEnabled", "NO", [](P& p) { return module(p, "moduleEReporting"); }, false},
        {"IsNoticesModuleEnabled", "NO", [](P& p) { return module(p, "moduleNotices"); }, false},
        {"IsCrewMemoModuleEnabled", "NO", [](P& p) { return module(p, "moduleMemo"); }, false},
        {"IsTransferModuleEnabled", "NO", [](P& p) { return module(p, "moduleTransfer"); }, false},
        {"IsWeblinksModuleEnabled", "NO", [](P& p) { return module(p, "moduleWebInterface"); }, false},
        {"IsApplicationModuleEnabled", "NO", [](P& p) { return module(p, "moduleApplications"); }, false},
        {"AlternateAppIconName", "Dark", [](P& p) { return v(p.alternateAppIconName()); }, "Dark"},
        {"DisplayHelpInEveryModule", "YES", [](P& p) { return v(p.displayHelpInEveryModule()); }, true},
        {"HelpButtonDisplayAsIcon", "NO", [](P& p) { return entry(p.helpButtonAppearance(), "displayAsIcon"); }, false},
        {"HelpButtonText", "Hilfe", [](P& p) { return entry(p.helpButtonAppearance(), "helpText"); }, "Hilfe"},
        {"RecentBriefingsTitle", "Recent",
         [](P& p) {
             // Two getters with almost the same name take their title from this one key, and both
             // must follow it.
             return Value(base::ValueArray{v(p.recentBriefingsTitle()), v(p.recentBriefingTitle())});
         },
         base::ValueArray{"Recent", "Recent"}},
        {"MasterUserTitle", "m", [](P& p) { return v(p.masterUserTitle()); }, "m"},
        {"NonMasterUserTitle", "nm", [](P& p) { return v(p.nonMasterUserTitle()); }, "nm"},
        {"FailoverCopyTitle", "fc", [](P& p) { return v(p.failoverCopyTitle()); }, "fc"},
        {"ForceFailoverTitle", "ff", [](P& p) { return v(p.forceFailoverTitle()); }, "ff"},
        {"AllowHidingTabs", "YES",
         [](P& p) {
             // Both spellings of this switch are read, because the key has to reach the two of
             // them.
             return Value(base::ValueArray{p.allowHidingTabs(), p.allowsHidingTabs()});
         },
         base::ValueArray{true, true}},
        {"ShowSendEffForTroubleshootingAction", "YES", [](P& p) { return v(p.showSendEffForTroubleshootingAction()); },
         true},
        {"ShowForceFailoverAction", "YES", [](P& p) { return v(p.showForceFailoverAction()); }, true},
        {"ShowRollbackActivationAction", "YES", [](P& p) { return v(p.showRollbackActivationAction()); }, true},
        {"ShouldDisplayBriefingDefinitionInCell", "YES", [](P& p) { return v(p.shouldDisplayBriefingDefinition()); },
         true},
        {"BriefingSigningEnabled", "YES", [](P& p) { return v(p.briefingSigningEnabled()); }, true},
        {"OfpVersionWarningMessage", "warn", [](P& p) { return v(p.ofpVersionWarningMessage()); }, "warn"},
        {"compareOFPVersionBeforeBriefingMerge", "YES",
         [](P& p) { return v(p.compareOFPVersionBeforeBriefingMerge()); }, true},
        {"IsBriefingUploadWithTLC", "YES", [](P& p) { return v(p.isBriefingUploadWithTLC()); }, true},
        {"SyncBriefingLoadsheet", "YES", [](P& p) { return v(p.syncBriefingLoadsheet()); }, true},
        {"IsEnvironmentVarsAutomatedSyncEnabled", "YES",
         [](P& p) { return v(p.isEnvironmentVarsAutomatedSyncEnabled()); }, true},
        {"ShouldSwitchToWebLinksAfterSynchronization", "YES",
         [](P& p) {
             // Again one key for two getters. An array differs as soon as one element does, so the
             // check before the import only proves that at least one of the two still has to
             // change, while the check afterwards demands both.
             return Value(base::ValueArray{p.shouldSwitchToWebLinksAfterSynchronization(),
                                           p.shouldSwitchToWebInterfaceTabAfterSynchronization()});
         },
         base::ValueArray{true, true}},
        {"ForceDocumentConfirmation", "YES",
         [](P& p) {
             // The older and the newer getter must agree after the import, whichever of them the
             // calling code uses.
             return Value(base::ValueArray{p.forceDocumentConfirmation(), p.isForceConfirmation()});
         },
         base::ValueArray{true, true}},
        {"EFormsActionsAvailable", "YES", [](P& p) { return v(p.eFormsActionsAvailable()); }, true},
        {"EFormActionExportPdfEnabled", "YES", [](P& p) { return v(p.eFormActionExportPdfEnabled()); }, true},
        {"EFormActionSendPdfEnabled", "YES", [](P& p) { return v(p.eFormActionSendPdfEnabled()); }, true},
        {"eFormActionExportERPEnabled", "YES", [](P& p) { return v(p.eFormActionExportERPEnabled()); }, true},
        {"eFormActionSendERPEnabled", "YES", [](P& p) { return v(p.eFormActionSendERPEnabled()); }, true},
        {"EFormActionPrintEnabled", "YES", [](P& p) { return v(p.eFormActionPrintEnabled()); }, true},
        {"EMailBugReportSubject", "subj", [](P& p) { return v(p.eMailBugReportSubject()); }, "subj"},
        {"EMailDocumentBugReportSubject", "dsubj", [](P& p) { return v(p.eMailDocumentBugReportSubject()); }, "dsubj"},
        {"TransferExportEnabled", "YES", [](P& p) { return v(p.transferExportEnabled()); }, true},
        {"TransferBackupEnabled", "YES", [](P& p) { return v(p.transferBackupEnabled()); }, true},
        {"TransferImportEnabled", "YES", [](P& p) { return v(p.transferImportEnabled()); }, true},
        {"TransferClearAllEnabled", "YES", [](P& p) { return v(p.transferClearAllEnabled()); }, true},
        {"PushNotificationsEnabled", "YES", [](P& p) { return v(p.pushNotificationsEnabled()); }, true},
        {"CanChangeUser", "YES", [](P& p) { return v(p.canChangeUser()); }, true},
        {"canConfirmAfterReading", "YES", [](P& p) { return v(p.canConfirmAfterReading()); }, true},
        {"CdnSyncMode", "2", [](P& p) { return v(p.syncMode()); }, 2},
        {"ShowIndexedDocumentsInfo", "YES", [](P& p) { return v(p.showIndexedDocumentsInfo()); }, true},
        {"Newsticker20Enabled", "YES", [](P& p) { return v(p.newsticker20Enabled()); }, true},
        {"IsPrioritySyncEnabled", "YES", [](P& p) { return v(p.isPrioritySyncEnabled()); }, true},
        {"IsPriorityModuleBriefing", "YES", [](P& p) { return v(p.isPriorityModuleBriefing()); }, true},
        {"IsQRCodeEnabled", "YES", [](P& p) { return v(p.isQRCodeEnabled()); }, true},
        {"ShouldDisplayMemoryMessage", "YES", [](P& p) { return v(p.shouldDisplayMemoryMessage()); }, true},
        {"IsPDFColorsInvertingEnabled", "NO", [](P& p) { return v(p.isPDFColorsInvertingEnabled()); }, false},
        {"DocumentDownloadPriorityEnabled", "YES", [](P& p) { return v(p.documentDownloadPriorityEnabled()); }, true},
        {"LogoutButtonAtHomeEnabled", "YES", [](P& p) { return v(p.logoutButtonAtHomeEnabled()); }, true},
        {"DayThemeName", "sunny", [](P& p) { return entry(p.themes(), "day"); }, "sunny"},
        {"NightThemeName", "moon", [](P& p) { return entry(p.themes(), "night"); }, "moon"},
    };
    return cases;
}

class CRPreferencesImportTest : public ::testing::Test {
protected:
    // Stores what the import can only modify, not create. The modules must be in the list to be
    // switched, the mail settings need some content before they accept recipients, and the help
    // button and theme dictionaries hold other values than the ones imported later.
    void SetUp() override {
        m_env.setGlobal(
            {{"Modules", testing::moduleList({"moduleBriefing", "moduleDocumentation", "moduleConfirmation",
                                              "moduleEReporting", "moduleNotices", "moduleMemo", "moduleTransfer",
                                              "moduleWebInterface", "moduleApplications"})},
             {"helpButtonAppearance", base::ValueDictionary{{"displayAsIcon", true}, {"helpText", "Help"}}},
             {"themes", base::ValueDictionary{{"day", "d"}, {"night", "n"}}},
             {"eMailBugReport", base::ValueDictionary{{"subject", "Bug"}}},
             {"eMailDocumentBugReport", base::ValueDictionary{{"subject", "Doc"}}},
             {"oAuthPrompt", "login"}});
        // Started only after the global values are in place, so that the store begins with them.
        m_prefs = m_env.start();
    }

    // Declared before the preferences, so it is destroyed after them and the store never outlives
    // its environment.
    PreferencesEnvironment m_env;
    std::unique_ptr<CRPreferences> m_prefs;
};

TEST_F(CRPreferencesImportTest, EveryConfigurationKeyLandsInItsSetting) {
    std::set<std::string> tested;
    for (const auto& c : keyCases()) {
        SCOPED_TRACE(c.key);
        tested.insert(c.key);
        // Guards the row itself: if the setting already had the expected value, the check after
        // the import would pass even if the key did nothing.
        ASSERT_NE(c.read(*m_prefs), c.expected) << "the value must change the setting";
        // One key at a time, so an effect can only come from that key. Each of these imports
        // except the icon's own lacks an icon name and thereby clears it, which goes unnoticed
        // because a row is read right after its import.
        m_prefs->importConfigurationDictionary({{c.key, c.input}});
        EXPECT_EQ(c.read(*m_prefs), c.expected);
    }
    std::set<std::string> imported;
    for (const auto& k : configurationKeys()) {
        imported.insert(k.key);
    }
    // Comparing the sets works both ways: a key added to the import without a row here fails, and
    // so does a row whose key the import does not know.
    EXPECT_EQ(tested, imported);
    // The number has to be raised by hand together with the table, so a key that disappears from
    // both places is noticed as well.
    EXPECT_EQ(imported.size(), 109u);
    // Persisted: a new store over the same file reads the same (in-memory ones aside).
    auto next = m_env.start();
    EXPECT_EQ(next->tenant(), "t1");
    EXPECT_EQ(next->password(), "pw");
    // The service password is kept in memory only: the first store received "svcpw" above, but a
    // new one knows nothing of it, while the user's password is found again.
    EXPECT_FALSE(next->servicePassword().has_value());
}

// Judged by these cases, the text is read from the left: leading blanks are skipped, then at most
// one sign, then zeros, and the next character decides. Y, y, T, t and 1 to 9 mean true, anything
// else or the end of the text means false. So "-00t" is true because the t follows the sign and
// the zeros, "0x1" is false because x comes after the zero, and "+-1" is false because only one
// sign is skipped.
TEST_F(CRPreferencesImportTest, BooleanTextRuleOnOddInputs) {
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"YES", true},  {"yes", true},  {"true", true},   {"T", true},         {"1", true},
        {"2", true},    {"9", true},    {"  \t Y", true}, {"+1", true},        {"-1", true},
        {"0001", true}, {"-00t", true}, {"000y", true},   {"NO", false},       {"false", false},
        {"0", false},   {"00", false},  {"+0", false},    {"-", false},        {" ", false},
        {"0x1", false}, {"on", false},  {"N1", false},    {"\xC3\xBF", false}, {"+-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The setting first gets the opposite value, so the import has to change it for the check
        // to pass.
        m_prefs->setIsTesting(!c.expected);
        // The same text goes to a plain switch and to a module's status, which must follow one and
        // the same rule.
        m_prefs->importConfigurationDictionary({{"TestingModeEnabled", c.text}, {"IsBriefingModuleEnabled", c.text}});
        EXPECT_EQ(m_prefs->isTesting(), c.expected);
        EXPECT_EQ(testing::moduleEnabled(*m_prefs, "moduleBriefing"), c.expected);
    }
}

TEST_F(CRPreferencesImportTest, OnlyNonEmptyTextIsApplied) {
    // Each starting value differs from what the import below offers, so a value wrongly taken over
    // would be seen.
    m_prefs->setTenant(std::string("kept"));
    m_prefs->setIsTesting(true);
    m_prefs->setVersionCountToStore(5);
    m_prefs->importConfigurationDictionary({{"Tenant", ""},
                                            {"TestingModeEnabled", false},
                                            {"MaxLocalDocumentRevisionCount", 3},
                                            {"DefaultServerUrl", base::ValueArray{"x"}},
                                            {"OAuthPrompt", ""},
                                            {"LogoutButtonAtHomeEnabled", ""}});
    // The empty tenant is skipped, and so are the boolean, the number and the array, because the
    // import takes text only; a real false does not switch testing off and a real 3 does not
    // replace the 5.
    EXPECT_EQ(m_prefs->tenant(), "kept");
    EXPECT_TRUE(m_prefs->isTesting());
    EXPECT_EQ(m_prefs->versionCountToStore(), 5);
    EXPECT_FALSE(m_prefs->defaultServerUrl().has_value());
    // The prompt is an exception to the rule on empty text: the stored "login" is replaced by an
    // empty text.
    EXPECT_EQ(m_prefs->oAuthPrompt(), "");
    // The second exception: an empty text is converted like any other and stored as false. Reading
    // the stored object instead of the getter tells a stored false from a missing value.
    EXPECT_EQ(m_prefs->objectForKey("logoutButtonAtHomeEnabled"), Value(false));
}

TEST_F(CRPreferencesImportTest, ConversionsAndOrderingRules) {
    // Numbers are read from the start of the text as far as they go: "  -12days" skips the blanks
    // and stops at the d, giving -12, and "abc" has no digits and gives 0. Both colour keys are
    // present with opposite values to show which one wins.
    m_prefs->importConfigurationDictionary({{"MaxLocalDocumentRevisionCount", "abc"},
                                            {"DaysForConfirmation", "  -12days"},
                                            {"IsPDFColorInvertingEnabled", "true"},
                                            {"IsPDFColorsInvertingEnabled", "false"},
                                            {"AlternateAppIconName", "Blue"}});
    EXPECT_EQ(m_prefs->versionCountToStore(), 0);
    // The 0 is really stored and not just the getter's answer for a missing value, so a text
    // without digits overwrites what was there.
    EXPECT_EQ(m_prefs->objectForKey("versionCountToStore"), Value(0));
    EXPECT_EQ(m_prefs->daysForConfirmation(), -12);
    // The setting ends up false, so of the two keys the one spelled with "Colors" has the last
    // word.
    EXPECT_FALSE(m_prefs->isPDFColorsInvertingEnabled());
    EXPECT_EQ(m_prefs->alternateAppIconName(), "Blue");
    // A configuration without the icon name clears it; unknown keys are ignored.
    m_prefs->importConfigurationDictionary({{"SomethingElse", "x"}, {"AlternateAppIconName", 5}});
    // The number 5 is not text and counts as no icon name. Unlike the other keys tested here,
    // where an unusable value leaves the setting alone, this one is then cleared, so each import
    // has to repeat the name to keep the icon.
    EXPECT_FALSE(m_prefs->alternateAppIconName().has_value());
    EXPECT_FALSE(m_prefs->objectForKey("SomethingElse").has_value());
}

TEST_F(CRPreferencesImportTest, BugReportRecipientsNeedStoredMailSettings) {
    // One mail setting is removed and the other replaced by an empty dictionary. Both count as
    // having nothing stored, in contrast to the fixture, where a subject is enough for recipients
    // to be added.
    m_prefs->resetValueForKey("eMailBugReport");
    m_prefs->setObjectForKey(Value(base::ValueDictionary{}), "eMailDocumentBugReport");
    m_prefs->importConfigurationDictionary({{"EMailForBugReport", "a@x"}, {"EMailForDocumentBugReport", "b@x"}});
    // The import must not create a mail setting that holds recipients alone, and the empty
    // dictionary too reads back as absent.
    EXPECT_FALSE(m_prefs->objectForKey("eMailBugReport").has_value());
    EXPECT_FALSE(m_prefs->objectForKey("eMailDocumentBugReport").has_value());
}

TEST_F(CRPreferencesImportTest, UnknownModuleLeavesTheListAndNoListStaysAbsent) {
    // The whole list is compared, so neither an added entry nor a changed status of another module
    // would slip through.
    auto before = m_prefs->availableModules();
    m_prefs->updateModuleStatusWithEnabledStatus("moduleUnknown", "NO");
    EXPECT_EQ(m_prefs->availableModules(), before);
    // With the list gone, a known module key must not bring one back; a new list with a single
    // entry would look as if the other modules did not exist.
    m_prefs->resetValueForKey("Modules");
    m_prefs->importConfigurationDictionary({{"IsBriefingModuleEnabled", "NO"}});
    EXPECT_FALSE(m_prefs->objectForKey("Modules").has_value());
}

} // namespace
} // namespace corvane
