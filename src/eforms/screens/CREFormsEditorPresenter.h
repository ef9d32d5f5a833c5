#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "eforms/bridge/CREFormRecord.h"
#include "eforms/editor/CREFormsWebFormViewController.h"
#include "eforms/screens/CREFormsListViewController.h"
#include "store/ObjectID.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class EReport;

// An eReport as the editor's bridge sees it: the paths are read once, when
// the record is wrapped (they follow from the record's identity, which never
// changes), the state on the record's context.
class CREReportFormRecord : public CREFormRecord {
public:
    // Reads the paths of `report`; on the context's queue.
    CREReportFormRecord(const CRContainerPaths& paths, EReport& report,
                        std::shared_ptr<store::ManagedObjectContext> context);

    std::optional<std::string> archivePath() const override { return m_archivePath; }
    std::optional<std::string> workingFolderPath() const override { return m_workingFolderPath; }
    void perform(std::function<void()> work) override;
    // "" once the record is gone from the store.
    std::string state() const override;
    std::string displayName() const override;

private:
    std::shared_ptr<store::ManagedObjectContext> m_context;
    store::ObjectID m_id;
    std::optional<std::string> m_archivePath, m_workingFolderPath;
};

// Opens an eForm of the list in the eForm editor, shown over the list,
// and hands the editor's end back to the list: save and send close the
// editor only once the list wrote the form; when it could not, the editor
// stays open with the crew's entries and an alert says what failed.
// Main thread.
class CREFormsEditorPresenter : public CREFormsEditorOpener,
                                public CREFormsWebFormDelegate,
                                public std::enable_shared_from_this<CREFormsEditorPresenter> {
public:
    // `paths`: the container's folders, where the forms' files lie.
    // `makeServices` gives the editor's services for each form opened;
    // services that name a missing member open nothing.
    CREFormsEditorPresenter(std::shared_ptr<store::ManagedObjectContext> context, CRContainerPaths paths,
                            std::function<CREFormEditorServices()> makeServices);

    // The list that finishes the sessions (held weakly: the list owns this presenter).
    void setList(std::weak_ptr<CREFormsListViewController> list) { m_list = std::move(list); }

    void openEditorForEReport(const store::ObjectID& report, ui::ViewController& presenter) override;
    bool isEditorShown() const override { return m_editor.lock() != nullptr; }
    void eFormsWebFormDidFinishWithAction(CREFormsWebFormViewController& editor, CREFormAction action) override;

    // The editor shown now, if any.
    std::shared_ptr<CREFormsWebFormViewController> editor() const { return m_editor.lock(); }
    // What the last finish could not write (for the alert and the tests).
    const std::optional<std::string>& lastFailure() const { return m_lastFailure; }
    // How a failure is told; by default an alert.
    void setReportFailure(std::function<void(const std::string& title, const std::string& message)> report) {
        m_reportFailure = std::move(report);
    }

private:
    // Pops or dismisses the editor, then runs `then`.
    void closeEditor(CREFormsWebFormViewController& editor, std::function<void()> then);

    std::shared_ptr<store::ManagedObjectContext> m_context;
    CRContainerPaths m_paths;
    std::function<CREFormEditorServices()> m_makeServices;
    std::weak_ptr<CREFormsListViewController> m_list;
    std::weak_ptr<CREFormsWebFormViewController> m_editor;
    std::optional<store::ObjectID> m_report;
    std::optional<std::string> m_lastFailure;
    std::function<void(const std::string&, const std::string&)> m_reportFailure;
};

} // namespace corvane
