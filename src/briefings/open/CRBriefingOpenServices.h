#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "briefings/model/CRBriefingSigning.h"
#include "briefings/web/CRBriefingCorvaneHandlerJS20.h"
#include "core/services/CRContainerPaths.h"
#include "eforms/bridge/CRCorvaneBridgeHandlerJS.h"
#include "eforms/web/CRWebFormViewController.h"
#include "viewers/screens/CRViewerServices.h"

namespace store {
class ManagedObjectContext;
}

namespace ui {
class AlertController;
class ViewController;
} // namespace ui

namespace corvane {

class Briefing;
class CRBriefingActionManagerProtocol;

// What an open briefing needs of the app, handed down by the briefings
// tab's assembly: the web-page host and both bridges for "Web" sections, the
// document viewers for "PDF" sections, and the list's actions that a page
// may ask for.
struct CRBriefingOpenServices {
    // Required: where the briefing and its sections live.
    std::shared_ptr<store::ManagedObjectContext> mainContext;
    // Required: the container's folders, where the briefing's files are.
    CRContainerPaths paths;
    // Required (its makeWebView): the host of the section pages.
    CRWebFormServices web;
    // The base bridge of the section pages.
    CRBridgeServices bridge;
    // Required: the briefing bridge's own services.
    CRBriefingBridgeServices briefing;
    // Required (its makeWebView): the PDF viewer of "PDF" sections.
    CRViewerServices viewer;
    // The list's actions (activation, finalisation); none: the page's calls
    // are answered with an error.
    std::weak_ptr<CRBriefingActionManagerProtocol> actionManager;
    // The list's action sheet of the open briefing, for its more button
    // (none: the bar offers no more button).
    std::function<std::shared_ptr<ui::AlertController>(Briefing&)> actionsAlertForBriefing;
    // Required: the brightness popover's screen, which the section
    // toolbar's brightness button opens over the section (made anew for each
    // opening; the screen lives with the main window, above this layer).
    std::function<std::shared_ptr<ui::ViewController>()> brightnessPopover;
    // Opens the briefing that is active now, through the list; none: the
    // section toolbar offers no active-briefing button.
    std::function<void()> openActiveBriefing;
    // The themes' style sheet, written as "corvane.css" beside the section
    // pages, which link it (their colours by day and by night); none: the
    // pages show without it.
    std::function<std::string()> cssThemes;
    // The section pages' own day or night style, kept across sections.
    std::function<std::string()> briefingViewerTheme;
    std::function<void(const std::string&)> setBriefingViewerTheme;

    // The operator's authority and the certificates folder, for the
    // summary's check of the flight plan's signature.
    CRBriefingSigning::Configuration signing;
    // The operator's title of the master user; empty or none: "Master User".
    std::function<std::string()> masterUserTitle;
    // The name this device records as the one that changed a state.
    std::function<std::string()> deviceName;
    // Whether "PDF" sections show in the plain page-by-page viewer.
    std::function<bool()> showBriefingPDFInQuicklook;
    // Whether a PDF section follows what peer sync brings of it (reloads and
    // shows the download's progress); none: it does not.
    std::function<bool()> dittoPDFSyncEnabled;

    // The names of the required members left empty.
    std::vector<std::string> verify() const;
};

} // namespace corvane
