#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "documents/screens/CRDocumentScreenServices.h"

namespace ui {
class ViewController;
}

namespace corvane {

class CRContextMenuDefaultHandler;
class CRDocumentManager;
class CRModule;

// What differs between the four modules that show library documents with the
// same screens (documentation, confirmations, notices, crew memo): the title,
// the module, the stored view mode, the context-menu handler and the
// synchronise action. This one is the documentation module's.
class CRDocumentViewControllerConfigurator {
public:
    explicit CRDocumentViewControllerConfigurator(CRDocumentScreenServices services);
    virtual ~CRDocumentViewControllerConfigurator() = default;
    virtual const char* typeName() const { return "CRDocumentViewControllerConfigurator"; }

    virtual std::string title() const;
    virtual std::shared_ptr<CRModule> module() const;
    virtual std::int64_t lastViewMode() const;
    virtual std::shared_ptr<CRContextMenuDefaultHandler> contextMenuHandler() const;
    // The grid's synchronise action, after it made sure that a run can start:
    // the download list when the operator asks for a download priority, else
    // a full documents synchronisation. `present` shows the download list
    // modally from the presenting screen (none: nothing to show it with).
    virtual void synchronizeDocumentsFrom(ui::ViewController& presenting);

    // Makes the download list, when the document browser supplies one.
    std::function<std::shared_ptr<ui::ViewController>(ui::ViewController& presenting)> makeDownloadList;
    // Makes the document manager that starts the synchronise action's runs,
    // when the screen that shows the module has the synchroniser at hand
    // (none: the screens' own document manager).
    std::function<std::shared_ptr<CRDocumentManager>()> makeSynchronizingDocumentManager;

    const CRDocumentScreenServices& services() const { return m_services; }

protected:
    std::shared_ptr<CRModule> moduleNamed(const std::string& name) const;

private:
    CRDocumentScreenServices m_services;
};

class CRConfirmationViewControllerConfigurator : public CRDocumentViewControllerConfigurator {
public:
    using CRDocumentViewControllerConfigurator::CRDocumentViewControllerConfigurator;
    const char* typeName() const override { return "CRConfirmationViewControllerConfigurator"; }
    std::string title() const override;
    std::shared_ptr<CRModule> module() const override;
    std::int64_t lastViewMode() const override;
    // Confirmations synchronise only the confirmations.
    void synchronizeDocumentsFrom(ui::ViewController& presenting) override;
};

class CRNoticesViewControllerConfigurator : public CRDocumentViewControllerConfigurator {
public:
    using CRDocumentViewControllerConfigurator::CRDocumentViewControllerConfigurator;
    const char* typeName() const override { return "CRNoticesViewControllerConfigurator"; }
    std::string title() const override;
    std::shared_ptr<CRModule> module() const override;
    std::int64_t lastViewMode() const override;
    // The documentation module's menu, filing favourites under the module's type.
    std::shared_ptr<CRContextMenuDefaultHandler> contextMenuHandler() const override;
};

class CRMemoViewControllerConfigurator : public CRDocumentViewControllerConfigurator {
public:
    using CRDocumentViewControllerConfigurator::CRDocumentViewControllerConfigurator;
    const char* typeName() const override { return "CRMemoViewControllerConfigurator"; }
    std::string title() const override;
    std::shared_ptr<CRModule> module() const override;
    std::int64_t lastViewMode() const override;
    // The documentation module's menu, filing favourites under the module's type.
    std::shared_ptr<CRContextMenuDefaultHandler> contextMenuHandler() const override;
};

// Picks the configurator for a screen's restoration identifier.
class CRDocumentViewControllerConfiguratorFactory {
public:
    static std::shared_ptr<CRDocumentViewControllerConfigurator> createDocumentViewControllerConfiguratorWithModule(
        const std::string& module, CRDocumentScreenServices services);
};

} // namespace corvane
