/*
 * Builds the splash screen and picks its logo. loadView creates the three subviews without an
 * image or theme; viewDidLoad then styles them from the current theme and sets the logo, so it
 * relies on loadView having run. Log messages arrive separately through setLogMessage, which
 * stores each one and passes it to the label only in testing mode.
 */
#include "app/ui/CRSplashScreenViewController.h"

#include <filesystem>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/StackView.h"

namespace corvane {

namespace {
// Looks in the bundle's Images folder for the name with .png, then .svg, so App-CorpLogin-day is
// found as App-CorpLogin-day.png or App-CorpLogin-day.svg. The error_code overload makes a failed
// lookup count as absent instead of throwing.
bool resourceImageExists(const std::string& bundle, const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path images = fs::path(bundle) / "Images";
    for (const char* ext : {".png", ".svg"})
        if (fs::exists(images / (name + ext), ec)) return true;
    return false;
}
} // namespace

CRSplashScreenViewController::CRSplashScreenViewController(std::function<bool()> isTesting, CRContainerPaths paths,
                                                           std::shared_ptr<CRThemeManager> themeManager)
    : m_isTesting(std::move(isTesting)), m_paths(std::move(paths)), m_themeManager(std::move(themeManager)) {}

void CRSplashScreenViewController::loadView() {
    ViewController::loadView();
    auto stack = std::make_shared<ui::StackView>();
    stack->setAxis(ui::LayoutAxis::Vertical);
    stack->setSpacing(24);
    m_logo = std::make_shared<ui::ImageView>(std::nullopt);
    m_logo->setAccessibilityIdentifier("splash.logo");
    m_logo->setAccessibilityLabel(base::localized("Corvane"));
    m_spinner = std::make_shared<ui::ActivityIndicatorView>();
    m_spinner->setAccessibilityLabel("Starting");
    m_logLabel = std::make_shared<ui::Label>();
    m_logLabel->setAccessibilityIdentifier("splash.log");
    stack->addArrangedSubview(m_logo);
    stack->addArrangedSubview(m_spinner);
    stack->addArrangedSubview(m_logLabel);
    view()->addSubview(stack);
}

void CRSplashScreenViewController::viewDidLoad() {
    m_spinner->setStyle(ui::ActivityIndicatorStyle::Medium);
    auto theme = currentThemeOf(m_themeManager);
    if (theme) theme->customizeActivityIndicator(*m_spinner);
    m_spinner->startAnimating();
    m_logo->setImage(updateCompanyLogo());
    if (theme) {
        theme->customizeView(*view());
        theme->customizeLabel(*m_logLabel);
    }
}

void CRSplashScreenViewController::setLogMessage(std::optional<std::string> message) {
    m_logMessage = std::move(message);
    // The tests run left to right: a missing message, a label not yet created or an empty callback
    // ends the chain before isTesting is called.
    if (m_logMessage && m_logLabel && m_isTesting && m_isTesting()) m_logLabel->setText(*m_logMessage);
}

ui::Image CRSplashScreenViewController::updateCompanyLogo() const {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path delivered = fs::path(m_paths.applicationDocumentsFolderPath()) / "App-CorpLogin.png";
    if (fs::exists(delivered, ec)) return ui::Image::contentsOfFile(delivered.string());
    auto theme = currentThemeOf(m_themeManager);
    // Without a theme the name stays empty, which skips the themed image and ends at the night
    // logo, as does a name other than day that has no image of its own.
    std::string themeName = theme ? theme->name() : std::string();
    if (!themeName.empty() && resourceImageExists(m_paths.bundleResourcesPath(), "App-CorpLogin-" + themeName))
        return ui::Image::named("App-CorpLogin-" + themeName);
    return ui::Image::named(themeName == "day" ? "CorvaneLogoNew_day" : "CorvaneLogoNew_night");
}

} // namespace corvane
