#include "TabBar/CRTabGroupActions.h"

#include <mutex>

#include "TabBar/CRBrightnessPopUpViewController.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/URL.h"
#include "core/screens/CRSettingsViewController.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/TableViewCell.h"

namespace corvane {

namespace {

std::mutex& servicesMutex() {
    static std::mutex m;
    return m;
}
CRTabGroupActions::Services& servicesSlot() {
    static CRTabGroupActions::Services s;
    return s;
}
CRTabGroupActions::Services services() {
    std::lock_guard lock(servicesMutex());
    return servicesSlot();
}
std::function<void()> run(std::function<void()> hook) {
    return [hook = std::move(hook)] {
        if (hook && CRUtilitiesUI::rootViewController()) hook();
    };
}

} // namespace

base::Result<void> CRTabGroupActions::Services::verify() const {
    return base::RequiredMembers("CRTabGroupActions", "The app-wide actions were given without")
        .require(presentFavorites, "presentFavorites")
        .require(openURL, "openURL")
        .include(informationSources.verify(), "informationSources")
        .include(bugReporterServices.verify(), "bugReporterServices")
        .result();
}

base::Result<void> CRTabGroupActions::setServices(Services s) {
    if (auto complete = s.verify(); !complete) return complete.error();
    std::lock_guard lock(servicesMutex());
    servicesSlot() = std::move(s);
    return {};
}

void CRTabGroupActions::resetServices() {
    std::lock_guard lock(servicesMutex());
    servicesSlot() = {};
}

std::optional<std::string> CRTabGroupActions::helpContentURL(const CRPreferences& preferences) {
    auto text = preferences.helpContent();
    if (!text || text->empty()) return std::nullopt;
    auto url = base::URL::fromString(*text);
    if (!url || !url->scheme() || url->scheme()->empty()) return std::nullopt;
    return *text;
}

void CRTabGroupActions::presentSettings() {
    auto root = CRUtilitiesUI::rootViewController();
    if (!root) return;
    auto make = services().makeSettingsViewController;
    std::shared_ptr<ui::ViewController> settings = make ? make() : nullptr;
    if (!settings) settings = std::make_shared<CRSettingsViewController>();
    auto navigation = std::make_shared<ui::NavigationController>(std::move(settings));
    navigation->navigationBar().setBarStyle(ui::BarStyle::Black);
    root->presentViewController(navigation, true);
}

void CRTabGroupActions::openHelpDocumentation(const CRPreferences& preferences) {
    if (!CRUtilitiesUI::rootViewController()) return;
    auto url = helpContentURL(preferences);
    auto open = services().openURL;
    if (url && open) open(*url);
}

void CRTabGroupActions::presentBrightnessPopUp() {
    auto root = CRUtilitiesUI::rootViewController();
    if (!root) return;
    root->presentViewController(
        std::make_shared<ui::NavigationController>(CRBrightnessPopUpViewController::brightnessViewController()), true);
}

void CRTabGroupActions::presentSystemInformation(CRPreferences& preferences) {
    auto root = CRUtilitiesUI::rootViewController();
    if (!root) return;
    // The screen's sources were checked with the actions'.
    auto information = InformationViewController::create(preferences, services().informationSources);
    if (!information) {
        LOG_ERROR("%@", information.error().localizedDescription());
        return;
    }
    root->presentViewController(std::make_shared<ui::NavigationController>(*information), true);
}

void CRTabGroupActions::presentBugReport(CRPreferences& preferences, const BugReporterHolder& holder) {
    auto root = CRUtilitiesUI::rootViewController();
    if (!root || !holder) return;
    // The new reporter replaces the holder's earlier one.
    // The reporter's services were checked with the actions'.
    auto made = CRBugReporter::create(preferences, services().bugReporterServices);
    if (!made) {
        LOG_ERROR("%@", made.error().localizedDescription());
        return;
    }
    *holder = std::move(*made);
    (*holder)->displayEmailBugReportFrom(*root);
}

std::vector<CRCustomTabGroupAction> CRTabGroupActions::actions(CRPreferences& preferences, BugReporterHolder holder) {
    auto hooks = services();
    if (!holder) holder = std::make_shared<std::shared_ptr<CRBugReporter>>();
    auto icon = [](const char* name) { return CRUtilitiesUI::iconImageWithName(name); };
    auto orBuiltIn = [](std::function<void()> hook, std::function<void()> builtIn) {
        return hook ? run(std::move(hook)) : std::move(builtIn);
    };
    std::vector<CRCustomTabGroupAction> out{
        {base::localized("Adjust Brightness"), icon("brightnessSmallIcon"),
         orBuiltIn(hooks.presentBrightnessPopUp, [] { presentBrightnessPopUp(); })},
        {base::localized("Show Favorites"), icon("favoritesIcon"), run(hooks.presentFavorites)},
        {base::localized("Settings"), icon("settingsIcon"), [] { presentSettings(); }},
        {base::localized("System Information"), icon("infoIcon"),
         orBuiltIn(hooks.presentSystemInformation, [&preferences] { presentSystemInformation(preferences); })},
        {base::localized("Report a Bug"), icon("corvane_icon_exclamationmark"),
         orBuiltIn(hooks.presentBugReport, [&preferences, holder] { presentBugReport(preferences, holder); })},
    };
    if (helpContentURL(preferences))
        out.push_back({base::localized("Help Documentation"), icon("helpIcon"),
                       [&preferences] { openHelpDocumentation(preferences); }});
    return out;
}

std::vector<std::shared_ptr<ui::Action>> CRTabGroupActions::sidebarActions(CRPreferences& preferences) {
    std::vector<std::shared_ptr<ui::Action>> out;
    for (auto& action : actions(preferences)) {
        auto image = action.title == base::localized("Report a Bug")
                         ? std::optional<ui::Image>(ui::Image::systemNamed("exclamationmark.triangle"))
                         : action.image;
        out.push_back(ui::Action::make(action.title, image, [handler = action.handler](ui::Action&) { handler(); }));
    }
    return out;
}

std::shared_ptr<ui::ViewController> CRTabGroupActions::makeActionScreen(CRPreferences& preferences) {
    return std::make_shared<CRTabGroupActionViewController>(preferences);
}

void CRTabGroupActionViewController::viewDidLoad() {
    m_actions = CRTabGroupActions::actions(m_preferences, m_bugReporter);
    m_tableView = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain, view()->bounds());
    m_tableView->setAccessibilityIdentifier("tabGroup.actions");
    auto self = std::static_pointer_cast<CRTabGroupActionViewController>(shared_from_this());
    m_tableView->setDataSource(self);
    m_tableView->setDelegate(self);
    view()->addSubview(m_tableView);
    m_tableView->reloadData();
}

std::shared_ptr<ui::TableViewCell> CRTabGroupActionViewController::tableViewCellForRowAtIndexPath(ui::TableView&,
                                                                                                  ui::IndexPath indexPath) {
    auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "cell");
    if (indexPath.row >= 0 && indexPath.row < static_cast<int>(m_actions.size())) {
        const auto& action = m_actions[static_cast<size_t>(indexPath.row)];
        cell->textLabel().setText(action.title);
        cell->imageView().setImage(action.image);
    }
    cell->setBackgroundColor(ui::Color::clear());
    return cell;
}

void CRTabGroupActionViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath indexPath) {
    if (indexPath.row >= 0 && indexPath.row < static_cast<int>(m_actions.size()))
        if (auto handler = m_actions[static_cast<size_t>(indexPath.row)].handler) handler();
    table.deselectRowAtIndexPath(indexPath, true);
}

} // namespace corvane
