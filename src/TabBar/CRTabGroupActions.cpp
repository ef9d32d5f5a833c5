/*
 * Builds the list of app-wide actions and presents the screens behind them, using services that
 * create has checked. The sidebar's actions and the table screen are both made from that list, so
 * a new entry shows up in each. A handler looks for the root view controller when it runs and does
 * nothing without one. Handlers of built-in screens hold the actions object weakly, so someone
 * else has to own it for as long as they should work.
 */
#include "TabBar/CRTabGroupActions.h"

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

// Makes a hook fit to be a handler: an empty hook or a missing root screen turns the call into a
// no-op. The root is looked up on each call, not when the hook is wrapped.
std::function<void()> run(std::function<void()> hook) {
    return [hook = std::move(hook)] {
        if (hook && CRUtilitiesUI::rootViewController()) hook();
    };
}

} // namespace

// The nested services are checked here as well, so a gap in them shows at creation and not when
// the user opens the screen.
base::Result<void> CRTabGroupActions::Services::verify() const {
    return base::RequiredMembers("CRTabGroupActions", "The app-wide actions were given without")
        .require(presentFavorites, "presentFavorites")
        .require(openURL, "openURL")
        .include(informationSources.verify(), "informationSources")
        .include(bugReporterServices.verify(), "bugReporterServices")
        .result();
}

// The constructor is private, hence new in place of make_shared. Handing out a shared pointer is
// also what weak_from_this and shared_from_this rely on. The services are checked before they are
// moved from.
base::Result<std::shared_ptr<CRTabGroupActions>> CRTabGroupActions::create(CRPreferences& preferences, Services s) {
    if (auto complete = s.verify(); !complete) return complete.error();
    return std::shared_ptr<CRTabGroupActions>(new CRTabGroupActions(preferences, std::move(s)));
}

// The parsed URL serves as a test and the configured text is returned unchanged. A text such as
// "help/index.html" has no scheme and gives none.
std::optional<std::string> CRTabGroupActions::helpContentURL(const CRPreferences& preferences) {
    auto text = preferences.helpContent();
    if (!text || text->empty()) return std::nullopt;
    auto url = base::URL::fromString(*text);
    if (!url || !url->scheme() || url->scheme()->empty()) return std::nullopt;
    return *text;
}

void CRTabGroupActions::presentSettings() const {
    auto root = CRUtilitiesUI::rootViewController();
    if (!root) return;
    const auto& make = m_services.makeSettingsViewController;
    // The maker may be unset or return null; in both cases the bare settings screen takes its
    // place.
    std::shared_ptr<ui::ViewController> settings = make ? make() : nullptr;
    if (!settings) settings = std::make_shared<CRSettingsViewController>(&m_preferences, m_services.themeManager,
                                                                             m_services.settingsFile);
    auto navigation = std::make_shared<ui::NavigationController>(std::move(settings));
    navigation->navigationBar().setBarStyle(ui::BarStyle::Black);
    root->presentViewController(navigation, true);
}

// Reads the setting again when chosen, so a URL changed since the list was built is the one
// opened, and one removed since then opens nothing.
void CRTabGroupActions::openHelpDocumentation() const {
    if (!CRUtilitiesUI::rootViewController()) return;
    auto url = helpContentURL(m_preferences);
    const auto& open = m_services.openURL;
    if (url && open) open(*url);
}

void CRTabGroupActions::presentBrightnessPopUp() const {
    auto root = CRUtilitiesUI::rootViewController();
    if (!root) return;
    root->presentViewController(
        std::make_shared<ui::NavigationController>(
            CRBrightnessPopUpViewController::brightnessViewController(m_services.themeManager)),
        true);
}

void CRTabGroupActions::presentSystemInformation() const {
    auto root = CRUtilitiesUI::rootViewController();
    if (!root) return;
    // The screen's sources were checked with the actions'.
    auto information = InformationViewController::create(m_preferences, m_services.informationSources);
    // A failed creation is logged and nothing is presented, so the user stays on the current
    // screen.
    if (!information) {
        LOG_ERROR("%@", information.error().localizedDescription());
        return;
    }
    root->presentViewController(std::make_shared<ui::NavigationController>(*information), true);
}

// Stores the reporter in the shared holder before showing its mail, because a local pointer would
// release it on return. A null holder therefore ends the call. When creation fails, the holder
// keeps the reporter it had.
void CRTabGroupActions::presentBugReport(const BugReporterHolder& holder) const {
    auto root = CRUtilitiesUI::rootViewController();
    if (!root || !holder) return;
    // The new reporter replaces the holder's earlier one.
    // The reporter's services were checked with the actions'.
    auto made = CRBugReporter::create(m_preferences, m_services.bugReporterServices);
    if (!made) {
        LOG_ERROR("%@", made.error().localizedDescription());
        return;
    }
    *holder = std::move(*made);
    (*holder)->displayEmailBugReportFrom(*root);
}

// Makes a new list on each call, with titles and icons looked up afresh. The order of the entries
// here is the order on screen, and the help entry comes last, present only if the setting holds a
// usable URL at this moment.
std::vector<CRCustomTabGroupAction> CRTabGroupActions::actions(BugReporterHolder holder) const {
    const auto& hooks = m_services;
    std::weak_ptr<const CRTabGroupActions> weak = weak_from_this();
    // The bug report handler captures the holder, so a holder made here lives as long as a copy of
    // that handler.
    if (!holder) holder = std::make_shared<std::shared_ptr<CRBugReporter>>();
    auto icon = [themes = hooks.themeManager](const char* name) {
        return CRUtilitiesUI::iconImageWithName(themes.get(), name);
    };
    // The choice between hook and built-in screen falls while the list is built. Favourites have
    // no built-in screen and so go straight through run.
    auto orBuiltIn = [](std::function<void()> hook, std::function<void()> builtIn) {
        return hook ? run(std::move(hook)) : std::move(builtIn);
    };
    std::vector<CRCustomTabGroupAction> out{
        {base::localized("Adjust Brightness"), icon("brightnessSmallIcon"),
         orBuiltIn(hooks.presentBrightnessPopUp,
                   [weak] {
                       if (auto self = weak.lock()) self->presentBrightnessPopUp();
                   })},
        {base::localized("Show Favorites"), icon("favoritesIcon"), run(hooks.presentFavorites)},
        {base::localized("Settings"), icon("settingsIcon"),
         [weak] {
             if (auto self = weak.lock()) self->presentSettings();
         }},
        {base::localized("System Information"), icon("infoIcon"),
         orBuiltIn(hooks.presentSystemInformation,
                   [weak] {
                       if (auto self = weak.lock()) self->presentSystemInformation();
                   })},
        {base::localized("Report a Bug"), icon("corvane_icon_exclamationmark"),
         orBuiltIn(hooks.presentBugReport,
                   [weak, holder] {
                       if (auto self = weak.lock()) self->presentBugReport(holder);
                   })},
    };
    if (helpContentURL(m_preferences))
        out.push_back({base::localized("Help Documentation"), icon("helpIcon"), [weak] {
                           if (auto self = weak.lock()) self->openHelpDocumentation();
                       }});
    return out;
}

// Passes no holder, so each sidebar list gets a bug reporter holder of its own, separate from the
// action screen's.
std::vector<std::shared_ptr<ui::Action>> CRTabGroupActions::sidebarActions() const {
    std::vector<std::shared_ptr<ui::Action>> out;
    for (auto& action : actions()) {
        // The bug report entry is recognised by its localized title, so this key has to stay the
        // same as the one in actions(). It gets a system symbol in place of the app's icon.
        auto image = action.title == base::localized("Report a Bug")
                         ? std::optional<ui::Image>(ui::Image::systemNamed("exclamationmark.triangle"))
                         : action.image;
        // The handler is copied because the list is a temporary that ends with the loop. It can be
        // called without a test, since actions() gives every entry a handler.
        out.push_back(ui::Action::make(action.title, image, [handler = action.handler](ui::Action&) { handler(); }));
    }
    return out;
}

// The screen receives a strong reference, which keeps this object alive for the weakly bound
// handlers while the screen exists.
std::shared_ptr<ui::ViewController> CRTabGroupActions::makeActionScreen() const {
    return std::make_shared<CRTabGroupActionViewController>(shared_from_this());
}

// The list has to be filled before the table gets its data source, which answers from it. It is
// read once, so a help URL configured later appears only on a newly made screen. Passing the
// screen's own holder lets bugReporter() return the reporter a report created.
void CRTabGroupActionViewController::viewDidLoad() {
    m_actions = m_groupActions->actions(m_bugReporter);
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
    // A row outside the list yields a blank cell instead of a read past the end of the vector.
    if (indexPath.row >= 0 && indexPath.row < static_cast<int>(m_actions.size())) {
        const auto& action = m_actions[static_cast<size_t>(indexPath.row)];
        cell->textLabel().setText(action.title);
        cell->imageView().setImage(action.image);
    }
    cell->setBackgroundColor(ui::Color::clear());
    return cell;
}

// Works on a copy of the handler, which stays valid while it runs. The row is deselected
// afterwards even when it had nothing to run, so that no row stays highlighted.
void CRTabGroupActionViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath indexPath) {
    if (indexPath.row >= 0 && indexPath.row < static_cast<int>(m_actions.size()))
        if (auto handler = m_actions[static_cast<size_t>(indexPath.row)].handler) handler();
    table.deselectRowAtIndexPath(indexPath, true);
}

} // namespace corvane
