/*
 * Shows a synchronisation module as a spinner, a progress bar and two lines of text. Binding first
 * copies the module's current values and then subscribes to its changes. The callbacks end in the
 * show methods, which do their widget work on the main queue, so a module may report from another
 * thread. Two objects are consulted: the bound module supplies the values, while the controller in
 * m_stepMachine decides whether progress still counts and which texts appear. Both are held
 * weakly.
 */
#include "sync/screens/CRSynchronizeStateView.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "sync/engine/CRSynchronizeController.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Button.h"
#include "ui/Font.h"
#include "ui/Label.h"
#include "ui/ProgressView.h"
#include "ui/StackView.h"

namespace corvane {

// Construction takes two steps because loadContentView calls weakSelf, and shared_from_this works
// only once a shared_ptr owns the view.
std::shared_ptr<CRSynchronizeStateView> CRSynchronizeStateView::make(std::weak_ptr<CRSynchronizeController> stepMachine) {
    std::shared_ptr<CRSynchronizeStateView> view(new CRSynchronizeStateView(std::move(stepMachine)));
    view->loadContentView();
    return view;
}

CRSynchronizeStateView::CRSynchronizeStateView(std::weak_ptr<CRSynchronizeController> stepMachine)
    : m_stepMachine(std::move(stepMachine)) {}

CRSynchronizeStateView::~CRSynchronizeStateView() { stopObservingModule(); }

std::weak_ptr<CRSynchronizeStateView> CRSynchronizeStateView::weakSelf() {
    return std::static_pointer_cast<CRSynchronizeStateView>(shared_from_this());
}

void CRSynchronizeStateView::loadContentView() {
    m_progressLabel = std::make_shared<ui::Label>();
    m_progressLabel->setAccessibilityIdentifier("syncState.title");
    m_progressLabel->setFont(ui::Font::boldSystemFont(15));
    m_activityIndicator = std::make_shared<ui::ActivityIndicatorView>();
    m_activityIndicator->setAccessibilityIdentifier("syncState.activity");
    m_cancelButton = std::make_shared<ui::Button>();
    m_cancelButton->setTitleForState(base::localized("Cancel"));
    m_cancelButton->setAccessibilityIdentifier("syncState.cancel");
    m_cancelButton->setHidden(true);
    // The view owns the button and the button keeps this action, so a strong capture would form a
    // cycle and the view would never be freed.
    std::weak_ptr<CRSynchronizeStateView> weak = weakSelf();
    m_cancelButton->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (auto self = weak.lock()) self->cancelButtonTapped();
    });
    auto titleRow = std::make_shared<ui::StackView>(
        std::vector<std::shared_ptr<ui::View>>{m_progressLabel, m_activityIndicator, m_cancelButton});
    titleRow->setSpacing(8);
    titleRow->setAlignment(ui::StackAlignment::Center);

    m_progressView = std::make_shared<ui::ProgressView>();
    m_progressView->setAccessibilityIdentifier("syncState.progress");
    m_primaryLogLabel = std::make_shared<ui::Label>();
    m_primaryLogLabel->setAccessibilityIdentifier("syncState.report");
    m_primaryLogLabel->setFont(ui::Font::systemFont(13));
    m_secondaryLogLabel = std::make_shared<ui::Label>();
    m_secondaryLogLabel->setAccessibilityIdentifier("syncState.secondaryReport");
    m_secondaryLogLabel->setFont(ui::Font::systemFont(12));

    auto column = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{
        titleRow, m_progressView, m_primaryLogLabel, m_secondaryLogLabel});
    column->setAxis(ui::LayoutAxis::Vertical);
    column->setSpacing(4);
    column->setAccessibilityIdentifier("syncState");
    m_view = column;
    addSubview(m_view);
}

void CRSynchronizeStateView::bindToSynchronizeModule(const std::shared_ptr<CRSynchronizeModule>& module) {
    // Ends the observation of the earlier module, so two modules never feed the same labels.
    // Binding null stops here and leaves the last shown values on screen.
    stopObservingModule();
    m_module = module;
    if (!module) return;
    // Shows a run already under way at once, without waiting for its next change.
    updateFromSynchronizeModule();
    std::weak_ptr<CRSynchronizeStateView> weak = weakSelf();
    m_observations.push_back(module->observeSyncState([weak](std::int64_t oldValue, std::int64_t newValue) {
        if (auto self = weak.lock()) self->syncStateDidChange(oldValue, newValue);
    }));
    m_observations.push_back(module->observeProgress([weak](double, double newValue) {
        if (auto self = weak.lock()) self->progressDidChange(newValue);
    }));
    m_observations.push_back(module->observeReport([weak](const std::string& text) {
        if (auto self = weak.lock()) self->showReport(text);
    }));
    m_observations.push_back(module->observeSecondaryReport([weak](const std::string& text) {
        if (auto self = weak.lock()) self->showSecondaryReport(text);
    }));
}

void CRSynchronizeStateView::stopObservingModule() { m_observations.clear(); }

void CRSynchronizeStateView::updateFromSynchronizeModule() {
    auto module = m_module.lock();
    if (!module) return;
    showSyncState(module->syncState());
    showProgress(static_cast<float>(module->progress()));
    auto report = module->report();
    // An empty report is passed on as no text; showReport turns that into an empty label or
    // replaces it with the general text.
    showReport(report.empty() ? std::nullopt : std::optional<std::string>(report));
    auto secondary = module->secondaryReport();
    showSecondaryReport(secondary.empty() ? std::nullopt : std::optional<std::string>(secondary));
}

void CRSynchronizeStateView::cancelButtonTapped() {
    auto module = m_module.lock();
    if (!module || !module->canStop()) return;
    module->stop();
    // Prevents a second stop of the same run. showSyncState enables the button again when a new
    // run makes the spinner appear.
    m_cancelButton->setEnabled(false);
}

void CRSynchronizeStateView::syncStateDidChange(std::optional<std::int64_t> oldValue,
                                                std::optional<std::int64_t> newValue) {
    // Repeated states are dropped here; the first display after binding calls showSyncState
    // directly and so is not filtered.
    if (!oldValue || !newValue || *oldValue == *newValue) return;
    showSyncState(*newValue);
}

void CRSynchronizeStateView::progressDidChange(std::optional<double> newValue) {
    if (!newValue) return;
    // Progress that arrives after the run left its running state is stale.
    auto machine = m_stepMachine.lock();
    // The state asked is the controller's, not the bound module's, and a controller that is gone
    // counts as not running. The initial display in updateFromSynchronizeModule skips this check.
    if (!machine || machine->syncState() != CRSyncStateRunning) return;
    showProgress(static_cast<float>(*newValue));
}

std::size_t CRSynchronizeStateView::activeModuleCount() const {
    auto machine = m_stepMachine.lock();
    // A missing controller counts as zero modules, which puts the texts on the same path as a
    // single module.
    return machine ? machine->activeSynchronizeModules().size() : 0;
}

void CRSynchronizeStateView::showSyncState(std::int64_t state) {
    base::DispatchQueue::main().async([weak = weakSelf(), state] {
        auto self = weak.lock();
        if (!self) return;
        auto& indicator = *self->m_activityIndicator;
        // Waiting always starts the spinner, running only if it is hidden. In the sequence
        // waiting, running, the second state therefore changes nothing: the animation is not
        // restarted, and a Cancel button disabled by a tap in between stays disabled. A run that
        // begins directly with running still gets its spinner and an enabled button.
        if (state == CRSyncStateWaiting || (state == CRSyncStateRunning && indicator.isHidden())) {
            indicator.setHidden(false);
            indicator.startAnimating();
            self->m_cancelButton->setEnabled(true);
        } else if (state != CRSyncStateRunning) {
            // Reached by each state other than waiting and running, whether the run finished or
            // failed. Hiding the spinner is also what lets the next running state start it again.
            indicator.stopAnimating();
            indicator.setHidden(true);
        }
    });
}

void CRSynchronizeStateView::showProgress(float progress) {
    base::DispatchQueue::main().async([weak = weakSelf(), progress] {
        if (auto self = weak.lock()) self->m_progressView->setProgress(progress);
    });
}

// The given text appears only with two or more active modules. The count is taken when the report
// arrives, before the hop to the main queue, so a module ending in between does not alter the
// choice.
void CRSynchronizeStateView::showReport(std::optional<std::string> text) {
    // With a single module the run's own step texts say little; one general
    // text stands for them.
    if (activeModuleCount() < 2) text = base::localized(kUpdatingSystemInformation);
    base::DispatchQueue::main().async([weak = weakSelf(), text = std::move(text)] {
        if (auto self = weak.lock()) self->m_primaryLogLabel->setText(text.value_or(""));
    });
}

void CRSynchronizeStateView::showSecondaryReport(std::optional<std::string> text) {
    // Below two active modules the label is left untouched, not emptied.
    if (activeModuleCount() < 2) return;
    base::DispatchQueue::main().async([weak = weakSelf(), text = std::move(text)] {
        if (auto self = weak.lock()) self->m_secondaryLogLabel->setText(text.value_or(""));
    });
}

void CRSynchronizeStateView::applyTheme(const CRUITheme* theme) {
    // Without a theme the current colours stay.
    if (!theme) return;
    theme->customizeView(*m_view);
    auto background = theme->colorForName("newsTickerBackgroundColor");
    // Set after customizeView, so this colour stands whatever background that call applied. The
    // spinner gets the same one to blend in.
    m_view->setBackgroundColor(background);
    theme->customizeActivityIndicator(*m_activityIndicator);
    m_activityIndicator->setBackgroundColor(background);
    theme->customizeLabel(*m_progressLabel);
    theme->customizeProgressView(*m_progressView);
    theme->customizeLabel(*m_primaryLogLabel);
    theme->customizeLabel(*m_secondaryLogLabel);
}

} // namespace corvane
