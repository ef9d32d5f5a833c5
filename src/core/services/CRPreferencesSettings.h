#pragma once

// The plain settings of the store: every one reads and writes one user-defaults
// key through the typed storage operations, with no rule of its own. Settings
// with defaults, derivations or secret storage are written out in
// CRPreferences itself. The remembered server and its service version are
// not here: the current server's owner (src/server) alone keeps them.
//
//   RW(Type, getter, setter, "key")   read-write setting
//   RO(Type, getter, "key")           read-only setting (settings screen, defaults, global plist)
//
// Type is one of Bool, Int, Double, String, Date, Number, Array, Dict.
#define CORVANE_PREFERENCES_PLAIN_SETTINGS(RW, RO)                                                                   \
    /* Server and generation */                                                                                      \
    RW(String, defaultServerUrl, setDefaultServerUrl, "server_address_preference")                                   \
    RW(String, tenant, setTenant, "key_tenant")                                                                      \
    RO(Bool, tenantEnabled, "tenantEnabled")                                                                         \
    RW(Bool, isOAuthEnabled, setIsOAuthEnabled, "isOAuthEnabled")                                                    \
    RW(Bool, checkServerStatusEnabled, setCheckServerStatusEnabled, "checkServerStatusEnabled")                      \
    RW(Int, checkStatusIntervalMinutes, setCheckStatusIntervalMinutes, "checkStatusIntervalMinutes")                 \
    RW(Int, checkServerStatusNewBriefingCount, setCheckServerStatusNewBriefingCount,                                 \
       "checkServerStatusNewBriefingCount")                                                                          \
    RW(Int, cdnSyncMode, setCdnSyncMode, "cdnSyncMode")                                                              \
    RW(Bool, downloadOnWiFiOnlyEnabled, setDownloadOnWiFiOnlyEnabled, "downloadOnWiFiOnlyEnabled")                   \
    RW(Bool, isEnvironmentVarsAutomatedSyncEnabled, setIsEnvironmentVarsAutomatedSyncEnabled,                        \
       "isEnvironmentVarsAutomatedSyncEnabled")                                                                      \
    RW(Bool, sendStatisticsToServerEnabled, setSendStatisticsToServerEnabled, "sendStatisticsToServerEnabled")       \
    /* Sign-in */                                                                                                    \
    RW(String, user, setUser, "key_user")                                                                            \
    RW(String, signedInUser, setSignedInUser, "signedInUser")                                                        \
    RW(String, signedInUserGUID, setSignedInUserGUID, "signedInUserGUID")                                            \
    RW(Bool, isKeycloakAuthEnabled, setIsKeycloakAuthEnabled, "isKeycloakAuthEnabled")                               \
    RW(String, keycloakBaseURL, setKeycloakBaseURL, "keycloakBaseURL")                                               \
    RW(String, oAuthAuthority, setOAuthAuthority, "oAuthAuthority")                                                  \
    RW(String, oAuthResource, setOAuthResource, "oAuthResource")                                                     \
    RW(String, oAuthClientID, setOAuthClientID, "oAuthClientID")                                                     \
    RW(String, oAuthRedirectURL, setOAuthRedirectURL, "oAuthRedirectURL")                                            \
    RW(String, oAuthPrompt, setOAuthPrompt, "oAuthPrompt")                                                           \
    RW(Bool, canChangeUser, setCanChangeUser, "canChangeUser")                                                       \
    RO(Bool, logoutButtonAtHomeEnabled, "logoutButtonAtHomeEnabled")                                                 \
    /* The passport form's service account when the first-generation sign-in holds none */                           \
    RO(String, passportDefaultServiceUser, "passportDefaultServiceUser")                                             \
    RO(String, passportDefaultServicePassword, "passportDefaultServicePassword")                                     \
    RO(Int, loginActionOnLongTapSeconds, "loginActionOnLongTapSeconds")                                              \
    RW(Double, passcodeReuseDuration, setPasscodeReuseDuration, "passcodeReuseDuration")                             \
    RW(Date, successfullPassodeAuthenticationDate, setSuccessfullPassodeAuthenticationDate,                          \
       "successfullPassodeAuthenticationDate")                                                                       \
    RW(Int, latestReleaseID, setLatestReleaseID, "latestReleaseID")                                                  \
    /* Synchronisation */                                                                                            \
    RW(Date, synchronizeLastSyncStartDate, setSynchronizeLastSyncStartDate, "CRSynchronize_lastSyncStartDate")       \
    RW(Int, synchronizeLastSyncState, setSynchronizeLastSyncState, "CRSynchronizeLastSyncState")                     \
    RW(Int, briefingSyncLastSyncState, setBriefingSyncLastSyncState, "briefingSyncLastSyncState")                    \
    RW(Int, timeIntervalForMenuXMLDownloadAutomatedSync, setTimeIntervalForMenuXMLDownloadAutomatedSync,             \
       "timeIntervalForMenuXMLDownloadAutomatedSync")                                                                \
    RW(Date, menuXMLDownloadTimeStamp, setMenuXMLDownloadTimeStamp, "menuXMLDownloadTimeStamp")                      \
    RW(Bool, isPrioritySyncEnabled, setIsPrioritySyncEnabled, "isPrioritySyncEnabled")                               \
    RO(Array, priorityModules, "priorityModules")                                                                    \
    RW(Bool, isPriorityModuleBriefing, setIsPriorityModuleBriefing, "isPriorityModuleBriefing")                      \
    RO(Bool, automatedSyncWarningsEnabled, "automatedSyncWarningsEnabled")                                           \
    RO(Bool, shouldSwitchToWebInterfaceTabAfterSynchronization, "shouldSwitchToWebInterfaceTabAfterSynchronization") \
    RW(Bool, shouldSwitchToWebLinksAfterSynchronization, setShouldSwitchToWebLinksAfterSynchronization,              \
       "shouldSwitchToWebLinksAfterSynchronization")                                                                 \
    RO(Number, removeBriefingsDays, "removeBriefingsDays")                                                           \
    RW(Bool, isConfirmImmediately, setIsConfirmImmediately, "isConfirmImmediately")                                  \
    RW(Bool, uploadEFormsImmediately, setUploadEFormsImmediately, "uploadEFormsImmediately")                         \
    RW(Bool, uploadBriefingsImmediately, setUploadBriefingsImmediately, "uploadBriefingsImmediately")                \
    /* Modules, themes and app state */                                                                              \
    RW(Array, availableModules, setAvailableModules, "Modules")                                                      \
    RW(Dict, themes, setThemes, "themes")                                                                            \
    RW(String, defaultTheme, setDefaultTheme, "defaultTheme")                                                        \
    RW(String, lastThemeMode, setLastThemeMode, "lastThemeMode")                                                     \
    RW(String, briefingViewerTheme, setBriefingViewerTheme, "briefingViewerTheme")                                   \
    RW(String, alternateAppIconName, setAlternateAppIconName, "alternateAppIconName")                                \
    RW(String, helpContent, setHelpContent, "helpContent")                                                           \
    RW(Dict, helpButtonAppearance, setHelpButtonAppearance, "helpButtonAppearance")                                  \
    RW(Bool, displayHelpInEveryModule, setDisplayHelpInEveryModule, "displayHelpInEveryModule")                      \
    RO(Bool, allowsHidingTabs, "allowsHidingTabs")                                                                   \
    RW(Bool, allowHidingTabs, setAllowHidingTabs, "allowHidingTabs")                                                 \
    RW(Bool, pushNotificationsEnabled, setPushNotificationsEnabled, "pushNotificationsEnabled")                      \
    RW(Bool, newsticker20Enabled, setNewsticker20Enabled, "newsticker20Enabled")                                     \
    RW(Bool, shouldDisplayMemoryMessage, setShouldDisplayMemoryMessage, "shouldDisplayMemoryMessage")                \
    RW(String, firstAppRun, setFirstAppRun, "firstAppRun")                                                           \
    RW(String, currentAppVersion, setCurrentAppVersion, "currentAppVersion")                                         \
    RW(Date, appFileModificationDate, setAppFileModificationDate, "appFileModificationDate")                         \
    RO(String, appGroupName, "appGroupName")                                                                         \
    RW(Bool, isQRCodeEnabled, setIsQRCodeEnabled, "isQRCodeEnabled")                                                 \
    RO(Bool, displaySettingsQRCodeButton, "displaySettingsQRCodeButton")                                             \
    RO(Int, dateFormat, "dateFormat")                                                                                \
    /* Document library */                                                                                           \
    RW(Number, markModifiedDays, setMarkModifiedDays, "markDays")                                                    \
    RW(Number, markDownloadedDays, setMarkDownloadedDays, "markDownloadedDays")                                      \
    RW(Number, backupDocumentsDays, setBackupDocumentsDays, "backupDocumentsDays")                                   \
    RW(Bool, markNewOnRevisionChange, setMarkNewOnRevisionChange, "markNewOnRevisionChange")                         \
    RW(Bool, markReadWhenOpened, setMarkReadWhenOpened, "markReadWhenOpened")                                        \
    RO(Bool, isForceConfirmation, "forceConfirmation")                                                               \
    RW(Bool, forceDocumentConfirmation, setForceDocumentConfirmation, "forceDocumentConfirmation")                   \
    RW(Bool, canConfirmAfterReading, setCanConfirmAfterReading, "canConfirmAfterReading")                            \
    RO(Int, confirmationType, "confirmationType")                                                                    \
    RW(Int, daysForConfirmation, setDaysForConfirmation, "daysForConfirmation")                                      \
    RO(Dict, confirmationTextDictionary, "confirmationTextDictionary")                                               \
    RO(Bool, fullTextSearchEnabled, "fullTextSearchEnabled")                                                         \
    RO(Bool, documentLastSearchResultsEnabled, "documentLastSearchResultsEnabled")                                   \
    RW(Bool, documentDownloadPriorityEnabled, setDocumentDownloadPriorityEnabled, "documentDownloadPriorityEnabled") \
    RW(Bool, showIndexedDocumentsInfo, setShowIndexedDocumentsInfo, "showIndexedDocumentsInfo")                      \
    RO(Array, documentCellTimestamps, "documentCellTimestamps")                                                      \
    RO(Array, eformsCellFileInfos, "eformCellFileInfo")                                                              \
    RW(Int, documentationLastViewMode, setDocumentationLastViewMode, "documentationLastViewMode")                    \
    RW(Int, confirmationLastViewMode, setConfirmationLastViewMode, "confirmationLastViewMode")                       \
    RW(Int, noticesLastViewMode, setNoticesLastViewMode, "noticesLastViewMode")                                      \
    RW(Int, memoLastViewMode, setMemoLastViewMode, "memoLastViewMode")                                               \
    RW(Int, documentationRecentDownloadsInterval, setDocumentationRecentDownloadsInterval,                           \
       "documentationRecentDownloadsInterval")                                                                       \
    RW(String, documentationViewColumn, setDocumentationViewColumn, "documentationViewColumn")                       \
    RW(String, documentationSortColumn, setDocumentationSortColumn, "documentationSortColumn")                       \
    RW(Int, documentationSortOrder, setDocumentationSortOrder, "documentationSortOrder")                             \
    RO(Array, documentationViewFilter, "documentationViewFilter")                                                    \
    RO(Array, confirmationViewFilter, "confirmationViewFilter")                                                      \
    RO(Array, documentationSortFilter, "documentationSortFilter")                                                    \
    RW(String, memoFolderName, setMemoFolderName, "memoFolderName")                                                  \
    RW(String, noticesFolderName, setNoticesFolderName, "noticesFolderName")                                         \
    RW(Array, newstickerHiddenEntries, setNewstickerHiddenEntries, "newstickerHiddenEntries")                        \
    /* Viewers */                                                                                                    \
    RW(Bool, shouldRemoveWatermarksFromPDF, setShouldRemoveWatermarksFromPDF, "shouldRemoveWatermarksFromPDF")       \
    RW(Bool, isPDFColorsInvertingEnabled, setIsPDFColorsInvertingEnabled, "isPDFColorsInvertingEnabled")             \
    RW(Bool, pdfColorInverted, setPdfColorInverted, "PDFViewInvertColors")                                           \
    RO(Bool, pdfViewerSearchActionEnabled, "pdfViewerSearchActionEnabled")                                           \
    RW(Bool, showBriefingPDFInQuicklook, setShowBriefingPDFInQuicklook, "showBriefingPDFInQuicklook")                \
    /* Briefings */                                                                                                  \
    RW(Bool, briefingSigningEnabled, setBriefingSigningEnabled, "briefingSigningEnabled")                            \
    RW(Bool, isBriefingUploadWithTLC, setIsBriefingUploadWithTLC, "isBriefingUploadWithTLC")                         \
    RW(Bool, syncBriefingLoadsheet, setSyncBriefingLoadsheet, "syncBriefingLoadsheet")                               \
    RW(Bool, compareOFPVersionBeforeBriefingMerge, setCompareOFPVersionBeforeBriefingMerge,                          \
       "compareOFPVersionBeforeBriefingMerge")                                                                       \
    RW(String, ofpVersionWarningMessage, setOfpVersionWarningMessage, "ofpVersionWarningMessage")                    \
    RW(Bool, removeBriefingsFromViewEnabled, setRemoveBriefingsFromViewEnabled, "removeBriefingsFromViewEnabled")    \
    RW(Bool, shouldDisplayBriefingDefinition, setShouldDisplayBriefingDefinition, "shouldDisplayBriefingDefinition") \
    RW(Bool, shouldDisplayBriefingDefinitionInCell, setShouldDisplayBriefingDefinitionInCell,                        \
       "shouldDisplayBriefingDefinitionInCell")                                                                      \
    RW(Bool, displayBriefingUUpdatesSeparately, setDisplayBriefingUUpdatesSeparately,                                \
       "displayBriefingUUpdatesSeparately")                                                                          \
    RO(String, recentBriefingTitle, "recentBriefingTitle")                                                           \
    RW(String, recentBriefingsTitle, setRecentBriefingsTitle, "recentBriefingsTitle")                                \
    RW(String, masterUserTitle, setMasterUserTitle, "masterUserTitle")                                               \
    RW(String, nonMasterUserTitle, setNonMasterUserTitle, "nonMasterUserTitle")                                      \
    RW(String, failoverCopyTitle, setFailoverCopyTitle, "failoverCopyTitle")                                         \
    RW(String, forceFailoverTitle, setForceFailoverTitle, "forceFailoverTitle")                                      \
    RW(Bool, showSendEffForTroubleshootingAction, setShowSendEffForTroubleshootingAction,                            \
       "showSendEffForTroubleshootingAction")                                                                        \
    RW(Bool, showForceFailoverAction, setShowForceFailoverAction, "showForceFailoverAction")                         \
    RW(Bool, showRollbackActivationAction, setShowRollbackActivationAction, "showRollbackActivationAction")          \
    RW(String, briefingsCurrentView, setBriefingsCurrentView, "briefingsCurrentView")                                \
    RW(Int, recentBriefingsFilter, setRecentBriefingsFilter, "recentBriefingsFilter")                                \
    RW(Int, currentBriefingFilter, setCurrentBriefingFilter, "currentBriefingFilter")                                \
    /* eForms and weblinks */                                                                                        \
    RW(Bool, eFormsActionsAvailable, setEFormsActionsAvailable, "eFormsActionsAvailable")                            \
    RW(Bool, eFormActionExportPdfEnabled, setEFormActionExportPdfEnabled, "eFormActionExportPdfEnabled")             \
    RW(Bool, eFormActionSendPdfEnabled, setEFormActionSendPdfEnabled, "eFormActionSendPdfEnabled")                   \
    RW(Bool, eFormActionExportERPEnabled, setEFormActionExportERPEnabled, "eFormActionExportERPEnabled")             \
    RW(Bool, eFormActionSendERPEnabled, setEFormActionSendERPEnabled, "eFormActionSendERPEnabled")                   \
    RW(Bool, eFormActionPrintEnabled, setEFormActionPrintEnabled, "eFormActionPrintEnabled")                         \
    RW(String, eFormsCurrentView, setEFormsCurrentView, "eFormsCurrentView")                                         \
    RW(String, weblinksCurrentView, setWeblinksCurrentView, "weblinksCurrentView")                                   \
    RW(String, currentWeblinkFolder, setCurrentWeblinkFolder, "currentWeblinkFolder")                                \
    /* Device transfer and peer features */                                                                          \
    RW(Bool, transferImportEnabled, setTransferImportEnabled, "transferImportEnabled")                               \
    RW(Bool, transferExportEnabled, setTransferExportEnabled, "transferExportEnabled")                               \
    RW(Bool, transferBackupEnabled, setTransferBackupEnabled, "transferBackupEnabled")                               \
    RW(Bool, transferClearAllEnabled, setTransferClearAllEnabled, "transferClearAllEnabled")                         \
    RO(Bool, trasferOneDriveEnabled, "trasferOneDriveEnabled")                                                       \
    RW(Bool, trasferOneDriveEnabledUserDefaults, setTrasferOneDriveEnabledUserDefaults,                              \
       "trasferOneDriveEnabledUserDefaults")                                                                         \
    RO(Bool, transferOneDriveSynchronizationEnabled, "transferOneDriveSynchronizationEnabled")                       \
    RW(String, lastConnectedPeerID, setLastConnectedPeerID, "lastConnectedPeerID")                                   \
    RW(Bool, shouldReconnectOnStart, setShouldReconnectOnStart, "shouldReconnectOnStart")                            \
    RO(Bool, dittoPDFSyncEnabled, "dittoPDFSyncEnabled")                                                             \
    RO(Bool, dittoChatEnabled, "dittoChatEnabled")                                                                   \
    RO(String, dittoAppID, "dittoAppID")                                                                             \
    RW(Dict, dittoUsageDays, setDittoUsageDays, "dittoUsageDays")                                                    \
    /* Diagnostics */                                                                                                \
    RW(String, eMailBugReportSubject, setEMailBugReportSubject, "eMailBugReportSubject")                             \
    RW(String, eMailDocumentBugReportSubject, setEMailDocumentBugReportSubject, "eMailDocumentBugReportSubject")     \
    RW(Bool, verboseLogging, setVerboseLogging, "verboseLogging")                                                    \
    RO(String, crashReportDSNKey, "crashReportDSN")
