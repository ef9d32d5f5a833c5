#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "ui/ViewController.h"

namespace ui {
class BarButtonItem;
class TextView;
} // namespace ui

namespace corvane {

class CRThemeManager;

// "Environment Variables": the tenant's stored environment values as
// indented JSON, for support staff to check on the device, read again each
// time the screen appears. Values whose names look secret arrive redacted.
// Read-only; closed with its close button. Main thread.
class CREnvironmentVarsInformationView : public ui::ViewController {
public:
    struct Services {
        // The redacted JSON; none when the stored file is missing or no JSON.
        // Runs on `runInBackground`'s thread.
        std::function<std::optional<std::string>()> environmentVarsJSON;
        // Runs the read away from the main thread (none: on the main thread).
        std::function<void(std::function<void()>)> runInBackground;
        std::shared_ptr<CRThemeManager> themeManager;
    };
    explicit CREnvironmentVarsInformationView(Services services);
    const char* typeName() const override { return "CREnvironmentVarsInformationView"; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void applyTheme();
    const std::shared_ptr<ui::TextView>& textView() const { return m_textView; }
    // The text shown for a read's result.
    static std::string textForResult(const std::optional<std::string>& json);

private:
    void load();

    Services m_services;
    std::shared_ptr<ui::TextView> m_textView;
    std::shared_ptr<ui::BarButtonItem> m_closeButton;
    std::vector<base::ObserverToken> m_observations;
};

} // namespace corvane
