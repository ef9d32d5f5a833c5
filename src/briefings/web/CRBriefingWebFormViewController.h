#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "briefings/model/BriefingSection.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "briefings/web/BriefingCorvaneHandlerJS20Delegate.h"
#include "briefings/web/CRBriefingCorvaneHandlerJS20.h"
#include "briefings/web/SubstitutableDetailViewController.h"
#include "eforms/web/CRWebFormViewController.h"

namespace corvane {

class BriefingDocument;

// Shows one "Web" section of an open briefing: the section's XML document
// through its style sheet, hosted with the briefing bridge. It adds the
// page's anchors and jumps to them, the page's own day/night style, the
// title that warns while a finalised briefing is not sent, and export of the
// page as a PDF into the transfer area.
//
// Text that reaches the page's script (anchor names, the style's name) is a
// JSON literal. A PDF that could not be written is said so, never reported
// as exported. Main thread only.
//
// A search term handed down by the contents list is marked in the page
// once it has loaded, as the page's own search marks it.
class CRBriefingWebFormViewController : public CRWebFormViewController,
                                        public BriefingCorvaneHandlerJS20Delegate,
                                        public SubstitutableDetailViewController {
public:
    static constexpr const char* kExportPDFItemId = "0";

    struct Settings {
        // "day" or "night"; the page's own style, kept across sections.
        std::function<std::string()> briefingViewerTheme;
        std::function<void(const std::string&)> setBriefingViewerTheme;
        bool exportPdfEnabled = true;
        bool printEnabled = true;
    };

    CRBriefingWebFormViewController(CRWebFormServices services, CRBridgeServices bridge,
                                    CRBriefingBridgeServices briefing, Settings settings);
    ~CRBriefingWebFormViewController() override;
    const char* typeName() const override { return "CRBriefingWebFormViewController"; }

    CRBriefingCorvaneHandlerJS20* corvaneBriefingHandlerJS() const;
    void setBriefingSection(BriefingSection* section) { m_section = section ? section->objectID() : store::ObjectID(); }
    void setBriefingActionManager(std::weak_ptr<CRBriefingActionManagerProtocol> manager) { m_actionManager = manager; }
    void setContentsList(std::weak_ptr<CRBriefingContentsViewControllerProtocol> contents) { m_contents = contents; }
    // SubstitutableDetailViewController: the section shown.
    store::ManagedObject* briefingDetail() const override;
    void setBriefingDetail(store::ManagedObject* detail) override;
    const std::optional<std::string>& searchTerm() const override { return m_searchTerm; }
    void setSearchTerm(std::optional<std::string> term) override { m_searchTerm = std::move(term); }
    void setAnchorToJumpImmediately(std::optional<std::string> anchor) { m_anchorToJump = std::move(anchor); }
    const std::optional<std::string>& anchorToJumpImmediately() const { return m_anchorToJump; }
    // The page's anchors: the name each is jumped to by and its text.
    const std::vector<BriefingAnchor>& anchors() const { return m_anchors; }
    // The last error of making the page, or of exporting it.
    const std::optional<base::Error>& lastError() const { return m_lastError; }

    void viewDidLoad() override;
    void makeCorvaneHandlerJS() override;
    void didFinishNavigation() override;
    void didFinishLoadingPage() override {}
    std::vector<std::shared_ptr<CRMenuItem>> menuItems() override;
    void menuViewControllerDidSelectMenuItem(CRPopoverMenuViewController& menu, CRMenuItem& item) override;

    void reloadBriefingSection(BriefingSection* section);
    void openBriefingDocument(const BriefingDocument& document) override;
    void jumpToAnchorWithName(const std::string& name);
    void collectAnchors(std::function<void()> done = {});
    void applyViewerCSS(std::function<void()> completion = {});
    void themeSegementedControlAction(bool day);
    void updateTitle();
    // Writes the page as "<section name>.pdf" into the transfer area; the
    // completion gets the file's path or the error, which is also shown.
    void exportPDFToTransfer(std::function<void(base::Result<std::string>)> completion = {});

    // BriefingCorvaneHandlerJS20Delegate
    void reloadFromHandlerURL() override;
    CRBriefingContentsViewControllerProtocol* contentsListController() override;
    Size webControlSize() const override;

private:
    void handOverSection();
    BriefingSection* section() const;
    std::string viewerTheme() const;

    CRBridgeServices m_bridgeServices;
    CRBriefingBridgeServices m_briefingServices;
    Settings m_settings;
    store::ObjectID m_section;
    std::weak_ptr<CRBriefingActionManagerProtocol> m_actionManager;
    std::weak_ptr<CRBriefingContentsViewControllerProtocol> m_contents;
    std::optional<std::string> m_anchorToJump;
    std::optional<std::string> m_searchTerm;
    std::vector<BriefingAnchor> m_anchors;
    std::optional<std::string> m_changeCSSJSCommand;
    std::optional<base::Error> m_lastError;
};

} // namespace corvane
