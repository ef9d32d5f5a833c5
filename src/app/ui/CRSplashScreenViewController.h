#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/services/CRContainerPaths.h"
#include "ui/Image.h"
#include "ui/ViewController.h"

namespace ui {
class ActivityIndicatorView;
class ImageView;
class Label;
} // namespace ui

namespace corvane {

class CRThemeManager;

// The window's first screen while the app core starts: the operator's or the
// product's logo in the theme's variant, a spinner and a log line that shows
// start-up messages in testing mode only.
class CRSplashScreenViewController : public ui::ViewController {
public:
    // Whether testing mode is on (the setting `isTesting`), asked when a
    // message arrives; the operator's logo is looked for in the documents
    // folder of `paths`, the themed ones in its bundle; the theme is
    // `themeManager`'s current one (none: the plain logo and platform colours).
    CRSplashScreenViewController(std::function<bool()> isTesting, CRContainerPaths paths,
                                 std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRSplashScreenViewController"; }
    void loadView() override;
    void viewDidLoad() override;

    // Stores the message; shows it when testing mode is on and the view has loaded.
    void setLogMessage(std::optional<std::string> message);
    const std::optional<std::string>& logMessage() const { return m_logMessage; }
    // The logo: an operator logo delivered into Documents, else the theme's
    // operator image, else the product logo of the theme.
    ui::Image updateCompanyLogo() const;

    ui::ImageView* corvaneLogoImageView() { return m_logo.get(); }
    ui::ActivityIndicatorView* activityIndicator() { return m_spinner.get(); }
    ui::Label* logLabel() { return m_logLabel.get(); }

private:
    std::function<bool()> m_isTesting;
    const CRContainerPaths m_paths;
    std::optional<std::string> m_logMessage;
    std::shared_ptr<ui::ImageView> m_logo;
    std::shared_ptr<ui::ActivityIndicatorView> m_spinner;
    std::shared_ptr<ui::Label> m_logLabel;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane
