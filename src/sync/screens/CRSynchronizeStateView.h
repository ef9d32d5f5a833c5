#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "ui/View.h"

namespace ui {
class ActivityIndicatorView;
class Button;
class Label;
class ProgressView;
} // namespace ui

namespace corvane {

class CRSynchronizeController;
class CRSynchronizeModule;
class CRUITheme;

// The synchronisation state of one synchronise module: a spinner while it
// waits or runs, a title, a progress bar, the module's two progress texts and
// a cancel button. Bound to the whole run it reads "Total progress:"; in the
// statistics list, the module's name.
//
// Notifications arrive on the thread that changed the module; the view reads
// the step machine's state and module count there and moves every change of
// its subviews to the main queue, in order.
class CRSynchronizeStateView : public ui::View {
public:
    static constexpr const char* kUpdatingSystemInformation = "updating system information..";

    // `stepMachine` is the run whose state gates progress and whose number
    // of active modules decides which texts show.
    static std::shared_ptr<CRSynchronizeStateView> make(std::weak_ptr<CRSynchronizeController> stepMachine);
    ~CRSynchronizeStateView() override;

    // Binds the view to the module: shows its current state at once and
    // follows its state, progress and texts from then on. The view holds the
    // module weakly; binding again lets go of the previous module.
    void bindToSynchronizeModule(const std::shared_ptr<CRSynchronizeModule>& module);
    std::shared_ptr<CRSynchronizeModule> synchronizeModule() const { return m_module.lock(); }
    void updateFromSynchronizeModule();
    void stopObservingModule();
    bool isObservingModule() const { return !m_observations.empty(); }
    void cancelButtonTapped();

    void showSyncState(std::int64_t state);
    void showProgress(float progress);
    void showReport(std::optional<std::string> text);
    void showSecondaryReport(std::optional<std::string> text);
    // Colours the view in `theme` (none: it keeps its colours).
    void applyTheme(const CRUITheme* theme);

    // The observed changes, as the module reports them.
    void syncStateDidChange(std::optional<std::int64_t> oldValue, std::optional<std::int64_t> newValue);
    void progressDidChange(std::optional<double> newValue);

    ui::Label& progressLabel() { return *m_progressLabel; }
    ui::ActivityIndicatorView& activityIndicator() { return *m_activityIndicator; }
    ui::Button& cancelButton() { return *m_cancelButton; }
    ui::ProgressView& progressView() { return *m_progressView; }
    ui::Label& primaryLogLabel() { return *m_primaryLogLabel; }
    ui::Label& secondaryLogLabel() { return *m_secondaryLogLabel; }

private:
    explicit CRSynchronizeStateView(std::weak_ptr<CRSynchronizeController> stepMachine);
    void loadContentView();
    std::size_t activeModuleCount() const;
    std::weak_ptr<CRSynchronizeStateView> weakSelf();

    std::weak_ptr<CRSynchronizeController> m_stepMachine;
    std::weak_ptr<CRSynchronizeModule> m_module;
    std::vector<base::ObserverToken> m_observations;
    std::shared_ptr<ui::View> m_view;
    std::shared_ptr<ui::Label> m_progressLabel;
    std::shared_ptr<ui::ActivityIndicatorView> m_activityIndicator;
    std::shared_ptr<ui::Button> m_cancelButton;
    std::shared_ptr<ui::ProgressView> m_progressView;
    std::shared_ptr<ui::Label> m_primaryLogLabel;
    std::shared_ptr<ui::Label> m_secondaryLogLabel;
};

} // namespace corvane
