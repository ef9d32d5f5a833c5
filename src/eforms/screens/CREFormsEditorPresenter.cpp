/*
 * Opens the web form editor for a stored eForm and carries its result back to the list.
 * openEditorForEReport builds a record for the form, shows the editor and remembers the form's ID
 * in m_report; the editor's finish call then has the list write the result. That ID marks an edit
 * in progress: it is cleared once the edit is over and kept when writing fails, so the crew can
 * try again. Opening and finishing are checked to run on the presenter's own sequence.
 */
#include "eforms/screens/CREFormsEditorPresenter.h"

#include "base/Localization.h"
#include "base/SequenceChecker.h"
#include "core/screens/CRUtilitiesUI.h"
#include "eforms/model/EReport.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationController.h"

namespace corvane {

// Both paths are worked out once, while the form is at hand, so they can be read later without the
// context. Build the record on the context's queue, as it reads the managed object.
CREReportFormRecord::CREReportFormRecord(const CRContainerPaths& paths, EReport& report,
                                         std::shared_ptr<store::ManagedObjectContext> context)
    : m_context(std::move(context)),
      m_id(report.objectID()),
      m_archivePath(report.zipFilePath(paths)),
      m_workingFolderPath(report.workingFolderPath(paths)) {}

void CREReportFormRecord::perform(std::function<void()> work) { m_context->perform(std::move(work)); }

// Finds the form by its ID at each call instead of keeping a pointer, so a form deleted during the
// edit gives an empty text and not a dangling access.
std::string CREReportFormRecord::state() const {
    auto* report = EReport::existingObjectWithIDInContext(m_id, *m_context);
    return report ? report->state().value_or("") : std::string();
}

std::string CREReportFormRecord::displayName() const {
    auto* report = EReport::existingObjectWithIDInContext(m_id, *m_context);
    return report ? report->displayName().value_or("") : std::string();
}

CREFormsEditorPresenter::CREFormsEditorPresenter(std::shared_ptr<store::ManagedObjectContext> context,
                                                 CRContainerPaths paths,
                                                 std::function<CREFormEditorServices()> makeServices)
    : m_context(std::move(context)), m_paths(std::move(paths)), m_makeServices(std::move(makeServices)) {
    // Failures are shown as an alert by default, so the reporter can be called below without
    // testing for null.
    m_reportFailure = [](const std::string& title, const std::string& message) {
        CRUtilitiesUI::showAlertWithTitleMessage(title, message);
    };
}

void CREFormsEditorPresenter::openEditorForEReport(const store::ObjectID& id, ui::ViewController& presenter) {
    base::SequenceChecker("CREFormsEditorPresenter").check();
    if (!m_context || !m_makeServices) return;
    auto services = m_makeServices();
    // All missing services are gathered into one log line, such as "a, b" for two names, and no
    // editor is opened.
    if (auto missing = services.verify(); !missing.empty()) {
        std::string names;
        for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
        LOG_ERROR("The eForm editor cannot open: its services lack %@", names);
        return;
    }
    std::shared_ptr<CREFormRecord> record;
    // The managed object is touched only inside this block. If the ID no longer matches a form,
    // the record stays null and the check below stops the opening.
    m_context->performAndWait([&] {
        if (auto* report = EReport::existingObjectWithIDInContext(id, *m_context))
            record = std::make_shared<CREReportFormRecord>(m_paths, *report, m_context);
    });
    if (!record || !record->archivePath() || !record->workingFolderPath()) {
        LOG_ERROR("The eForm to open has no archive of its own");
        return;
    }
    auto editor = std::make_shared<CREFormsWebFormViewController>(std::move(services));
    editor->setEForm(std::move(record));
    editor->setDelegate(weak_from_this());
    // From here the edit counts as open: the finish call needs m_report, and a failure left from
    // an earlier edit is forgotten.
    m_editor = editor;
    m_report = id;
    m_lastFailure.reset();
    // Within the list's navigation the editor is pushed, so that it shows in
    // the list's own window and pane; a list shown alone presents it.
    if (auto* navigation = presenter.navigationController())
        navigation->pushViewController(editor, true);
    else
        presenter.presentViewController(std::make_shared<ui::NavigationController>(editor), true);
}

// An editor pushed over the list sits on top of a stack of at least two, so it is popped. One
// presented alone is the root of its own stack of one, so it is dismissed instead. After a pop,
// the follow-up runs at once without waiting for the animation; a dismissal receives it as its
// completion.
void CREFormsEditorPresenter::closeEditor(CREFormsWebFormViewController& editor, std::function<void()> then) {
    auto* navigation = editor.navigationController();
    if (navigation && navigation->viewControllers().size() > 1 && navigation->topViewController() == &editor) {
        navigation->popViewController(true);
        if (then) then();
        return;
    }
    editor.dismissViewController(true, std::move(then));
}

void CREFormsEditorPresenter::eFormsWebFormDidFinishWithAction(CREFormsWebFormViewController& editor,
                                                              CREFormAction action) {
    base::SequenceChecker("CREFormsEditorPresenter").check();
    // A search does not end the edit. Without a remembered ID the edit is already over, so a
    // repeated finish call does nothing.
    if (action == CREFormAction::Search || !m_report) return;
    const store::ObjectID id = *m_report;
    // Keeps its own copy of the ID, because m_report is already cleared when a copy runs this
    // later. The list is held weakly, and one that has gone yields success.
    auto finishInList = [weakList = m_list, id, action]() -> base::Result<void> {
        auto list = weakList.lock();
        if (!list) return {};
        return list->finishEditingWithAction(id, action);
    };
    if (action == CREFormAction::Copy) {
        // The copy opens in an editor of its own, once this one is closed.
        m_report.reset();
        auto weak = weak_from_this();
        closeEditor(editor, [weak, finishInList] {
            auto self = weak.lock();
            if (!self) return;
            // The editor is already closed at this point, so a failed copy can only be recorded
            // and shown.
            if (auto copied = finishInList(); !copied) {
                self->m_lastFailure = copied.error().localizedDescription();
                self->m_reportFailure(base::localized("Error"), *self->m_lastFailure);
            }
        });
        return;
    }
    // Unlike a copy, the other actions write first and close afterwards, so a failure can leave
    // the editor open. m_report is kept on that path, which lets the next attempt pass the check
    // at the top.
    if (auto finished = finishInList(); !finished) {
        // Nothing was written: the editor stays open with what the crew entered.
        m_lastFailure = finished.error().localizedDescription();
        LOG_ERROR("The eForm could not be written: %@", finished.error().debugDescription());
        m_reportFailure(base::localized("eForm error"), *m_lastFailure);
        // The editor disabled its buttons for the write; the crew may try again or cancel.
        for (const auto& button : {editor.cancelButton(), editor.saveButton(), editor.sendButton()})
            if (button) button->setEnabled(true);
        return;
    }
    // Cleared before closing, so another finish call during the animation is ignored.
    m_report.reset();
    closeEditor(editor, {});
}

} // namespace corvane
