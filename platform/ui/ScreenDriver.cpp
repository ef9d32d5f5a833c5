#include "ui/ScreenDriver.h"

#include <algorithm>

#include <functional>

#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/CollectionView.h"
#include "ui/PanGestureRecognizer.h"
#include "ui/SwipeGestureRecognizer.h"
#include "ui/ContextMenuInteraction.h"
#include "ui/LongPressGestureRecognizer.h"
#include "ui/Menu.h"
#include "ui/NavigationController.h"
#include "ui/SegmentedControl.h"
#include "ui/SwipeActionsConfiguration.h"
#include "ui/Switch.h"
#include "ui/TabBar.h"
#include "ui/TabBarController.h"
#include "ui/TabBarItem.h"
#include "ui/TableView.h"
#include "ui/TapGestureRecognizer.h"
#include "ui/TextField.h"
#include "ui/TextView.h"
#include "ui/Toolbar.h"
#include "ui/ViewTexts.h"
#include "ui/Window.h"

namespace ui {

namespace {

base::Error driverError(int code, std::string what) {
    return base::Error(ScreenDriver::kErrorDomain, code, std::move(what));
}

// Depth-first, children from front (last) to back, so the top-most view wins.
std::shared_ptr<View> search(const std::shared_ptr<View>& view, const std::function<bool(View&)>& match) {
    if (view->isHidden()) return nullptr;
    if (auto* table = dynamic_cast<TableView*>(view.get())) table->visibleCells();
    if (auto* collection = dynamic_cast<CollectionView*>(view.get())) collection->visibleCells();
    if (match(*view)) return view;
    auto subs = view->subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it)
        if (auto found = search(*it, match)) return found;
    return nullptr;
}

std::vector<NavigationBar*> navigationBars(View& root) {
    std::vector<NavigationBar*> out;
    std::function<void(View&)> walk = [&](View& v) {
        if (v.isHidden()) return;
        if (auto* bar = dynamic_cast<NavigationBar*>(&v)) out.push_back(bar);
        for (auto& sub : v.subviews()) walk(*sub);
    };
    walk(root);
    return out;
}

bool itemMatches(const BarButtonItem& item, const std::string& key) {
    return !item.isHidden() && (item.displayTitle() == key || item.accessibilityIdentifier() == key ||
                                item.accessibilityLabel() == key);
}

} // namespace

std::shared_ptr<Window> ScreenDriver::window() const { return m_window ? m_window : Application::shared().keyWindow(); }

std::vector<std::shared_ptr<View>> ScreenDriver::layersTopDown() const {
    std::vector<std::shared_ptr<View>> out;
    auto w = window();
    if (!w) return out;
    auto subs = w->subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it)
        if (!(*it)->isHidden()) out.push_back(*it);
    return out;
}

std::shared_ptr<View> ScreenDriver::findByIdentifier(const std::string& identifier) const {
    for (auto& layer : layersTopDown())
        if (auto v = search(layer, [&](View& v) { return v.accessibilityIdentifier() == identifier; })) return v;
    return nullptr;
}

std::shared_ptr<View> ScreenDriver::findByText(const std::string& text) const {
    for (auto& layer : layersTopDown())
        if (auto v = search(layer, [&](View& v) {
                if (!v.accessibilityLabel().empty() && v.accessibilityLabel() == text) return true;
                auto own = ownTexts(v);
                return std::find(own.begin(), own.end(), text) != own.end();
            }))
            return v;
    return nullptr;
}

base::Result<void> ScreenDriver::tap(View& view) {
    if (!view.window()) return driverError(NotInteractive, std::string(view.typeName()) + " is not in a window");
    if (!view.receivesTouches())
        return driverError(NotInteractive, std::string(view.typeName()) + " is hidden or takes no touches");
    auto keep = view.shared_from_this();
    // A cell (or a view inside one) selects its row.
    for (View* v = &view; v; v = v->superview())
        if (auto* cell = dynamic_cast<TableViewCell*>(v)) {
            auto* table = cell->tableView();
            auto ip = table ? table->indexPathForCell(*cell) : std::nullopt;
            if (!ip) return driverError(NotFound, "the cell is not shown by a table");
            if (&view == cell || &view == &cell->contentView() || !dynamic_cast<Control*>(&view))
                return selectRow(*table, *ip);
            break;
        } else if (auto* item = dynamic_cast<CollectionViewCell*>(v)) {
            auto* collection = item->collectionView();
            auto ip = collection ? collection->indexPathForCell(*item) : std::nullopt;
            if (!ip) return driverError(NotFound, "the cell is not shown by a collection view");
            if (&view == item || &view == &item->contentView() || !dynamic_cast<Control*>(&view))
                return selectItem(*collection, *ip);
            break;
        }
    if (auto* control = dynamic_cast<Control*>(&view)) {
        if (!control->isEnabled()) return driverError(NotInteractive, std::string(view.typeName()) + " is disabled");
        if (auto* sw = dynamic_cast<Switch*>(control)) {
            sw->toggle();
            return {};
        }
        if (auto* field = dynamic_cast<TextField*>(control)) {
            if (!field->becomeFirstResponder()) return driverError(Refused, "the text field refused to begin editing");
            return {};
        }
        if (auto* button = dynamic_cast<Button*>(control); button && button->menu() && button->showsMenuAsPrimaryAction())
            return {}; // the menu opens; pick from button->menu()
        control->sendActionsForControlEvents(ControlEvent::TouchDown);
        control->sendActionsForControlEvents(ControlEvent::TouchUpInside | ControlEvent::PrimaryActionTriggered);
        return {};
    }
    if (auto* text = dynamic_cast<TextView*>(&view)) {
        if (!text->becomeFirstResponder()) return driverError(Refused, "the text view refused to begin editing");
        return {};
    }
    for (auto& g : view.gestureRecognizers())
        if (auto* t = dynamic_cast<TapGestureRecognizer*>(g.get()); t && t->isEnabled() && t->numberOfTapsRequired() == 1) {
            t->recognize(view.center());
            return {};
        }
    return driverError(NotInteractive, std::string(view.typeName()) + " does not respond to a tap");
}

base::Result<void> ScreenDriver::tapText(const std::string& text) {
    if (auto v = findByText(text)) return tap(*v);
    if (tapBarItem(text)) return {};
    if (tapTab(text)) return {};
    return driverError(NotFound, "nothing shows \"" + text + "\"");
}

base::Result<void> ScreenDriver::tapIdentifier(const std::string& identifier) {
    if (auto v = findByIdentifier(identifier)) return tap(*v);
    return tapBarItem(identifier);
}

base::Result<void> ScreenDriver::tapBarItem(const std::string& key) {
    for (auto& layer : layersTopDown()) {
        std::vector<std::shared_ptr<BarButtonItem>> items;
        for (auto* bar : navigationBars(*layer))
            if (auto* top = bar->topItem()) {
                for (auto& i : top->leftBarButtonItems()) items.push_back(i);
                for (auto& i : top->rightBarButtonItems()) items.push_back(i);
            }
        std::function<void(View&)> walk = [&](View& v) {
            if (v.isHidden()) return;
            if (auto* tb = dynamic_cast<Toolbar*>(&v))
                for (auto& i : tb->items()) items.push_back(i);
            for (auto& sub : v.subviews()) walk(*sub);
        };
        walk(*layer);
        for (auto& item : items)
            if (item && itemMatches(*item, key)) {
                if (!item->isEnabled()) return driverError(NotInteractive, "bar item \"" + key + "\" is disabled");
                if (!item->performAction() && !item->menu())
                    return driverError(NotInteractive, "bar item \"" + key + "\" has no action");
                return {};
            }
    }
    return driverError(NotFound, "no bar item \"" + key + "\"");
}

base::Result<void> ScreenDriver::tapBack() {
    for (auto& layer : layersTopDown())
        for (auto* bar : navigationBars(*layer))
            if (!bar->backButtonTitle().empty() && bar->navigationController()) {
                bar->navigationController()->popViewController(true);
                return {};
            }
    return driverError(NotFound, "no back button is shown");
}

base::Result<void> ScreenDriver::tapTab(const std::string& title) {
    for (auto& layer : layersTopDown()) {
        std::shared_ptr<View> found = search(layer, [](View& v) { return dynamic_cast<TabBar*>(&v) != nullptr; });
        auto* bar = static_cast<TabBar*>(found.get());
        if (!bar || !bar->tabBarController()) continue;
        auto items = bar->items();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i]->title() == title || items[i]->accessibilityIdentifier() == title) {
                if (!items[i]->isEnabled()) return driverError(NotInteractive, "tab \"" + title + "\" is disabled");
                if (!bar->tabBarController()->selectTabByUser(int(i)))
                    return driverError(Refused, "tab \"" + title + "\" was refused");
                return {};
            }
    }
    return driverError(NotFound, "no tab \"" + title + "\"");
}

base::Result<void> ScreenDriver::tapSegment(SegmentedControl& control, int index) {
    if (!control.receivesTouches()) return driverError(NotInteractive, "the segmented control takes no touches");
    if (!control.tapSegment(index)) return driverError(NotInteractive, "segment " + std::to_string(index) + " cannot be tapped");
    return {};
}

base::Result<void> ScreenDriver::doubleTap(View& view) {
    if (!view.receivesTouches()) return driverError(NotInteractive, "the view takes no touches");
    for (auto& g : view.gestureRecognizers())
        if (auto* t = dynamic_cast<TapGestureRecognizer*>(g.get()); t && t->isEnabled() && t->numberOfTapsRequired() == 2) {
            t->recognize(view.center());
            return {};
        }
    return driverError(NotInteractive, "the view has no double-tap recogniser");
}

base::Result<void> ScreenDriver::longPress(View& view, int touches) {
    if (!view.receivesTouches()) return driverError(NotInteractive, "the view takes no touches");
    for (auto& g : view.gestureRecognizers())
        if (auto* lp = dynamic_cast<LongPressGestureRecognizer*>(g.get());
            lp && lp->isEnabled() && std::max(1, lp->numberOfTouchesRequired()) == touches) {
            lp->update(GestureState::Began, view.center());
            lp->update(GestureState::Ended, view.center());
            return {};
        }
    return driverError(NotInteractive, "the view has no long-press recogniser");
}

base::Result<void> ScreenDriver::typeText(TextField& field, const std::string& text) {
    if (!field.receivesTouches() || !field.isEnabled()) return driverError(NotInteractive, "the text field takes no input");
    if (!field.becomeFirstResponder()) return driverError(Refused, "the text field refused to begin editing");
    field.insertText(text);
    return {};
}

base::Result<void> ScreenDriver::pressReturn(TextField& field) {
    if (!field.isEditing()) return driverError(NotInteractive, "the text field is not being edited");
    if (!field.pressReturn()) return driverError(Refused, "the delegate refused the return key");
    return {};
}

base::Result<void> ScreenDriver::selectRow(TableView& table, IndexPath ip) {
    if (!table.receivesTouches()) return driverError(NotInteractive, "the table takes no touches");
    if (ip.section >= table.numberOfSections() || ip.row >= table.numberOfRowsInSection(ip.section) || ip.row < 0 ||
        ip.section < 0)
        return driverError(NotFound, "no row " + ip.description());
    if (!table.tapRow(ip)) return driverError(Refused, "row " + ip.description() + " cannot be selected");
    return {};
}

base::Result<void> ScreenDriver::swipeRowAction(TableView& table, IndexPath ip, const std::string& title) {
    for (bool leading : {false, true}) {
        auto config = table.swipeActions(ip, leading);
        if (!config) continue;
        for (auto& action : config->actions())
            if (action->title() == title) {
                auto cell = table.cellForRowAtIndexPath(ip);
                action->perform(cell ? static_cast<View&>(*cell) : static_cast<View&>(table), [](bool) {});
                return {};
            }
    }
    return driverError(NotFound, "row " + ip.description() + " has no swipe action \"" + title + "\"");
}

AlertController* ScreenDriver::currentAlert() const {
    for (auto& layer : layersTopDown())
        if (auto* alert = dynamic_cast<AlertController*>(layer->owningViewController())) return alert;
        else if (layer->owningViewController()) return nullptr; // another screen stands above
    return nullptr;
}

base::Result<void> ScreenDriver::pickAlertAction(const std::string& title) {
    AlertController* alert = currentAlert();
    if (!alert) return driverError(NotFound, "no alert is shown");
    for (auto& action : alert->actions())
        if (action->title() == title) {
            if (!action->isEnabled()) return driverError(NotInteractive, "alert action \"" + title + "\" is disabled");
            auto keep = alert->shared_from_this();
            alert->pickAction(*action);
            return {};
        }
    return driverError(NotFound, "the alert has no action \"" + title + "\"");
}

std::vector<std::string> ScreenDriver::visibleTexts() const {
    std::vector<std::string> out;
    auto w = window();
    if (!w) return out;
    appendVisibleTexts(*w, out);
    return out;
}

ViewController* ScreenDriver::topViewController() const {
    auto w = window();
    if (!w || !w->rootViewController()) return nullptr;
    ViewController* vc = w->rootViewController().get();
    while (true) {
        if (auto* presented = vc->presentedViewController()) {
            vc = presented;
            continue;
        }
        if (auto* nav = dynamic_cast<NavigationController*>(vc); nav && nav->topViewController()) {
            vc = nav->topViewController();
            continue;
        }
        if (auto* tabs = dynamic_cast<TabBarController*>(vc); tabs && tabs->selectedViewController()) {
            vc = tabs->selectedViewController();
            continue;
        }
        return vc;
    }
}

base::Result<void> ScreenDriver::selectItem(CollectionView& collection, IndexPath ip) {
    if (!collection.receivesTouches()) return driverError(NotInteractive, "the collection view takes no touches");
    if (ip.section < 0 || ip.section >= collection.numberOfSections() || ip.item() < 0 ||
        ip.item() >= collection.numberOfItemsInSection(ip.section))
        return driverError(NotFound, "no item " + ip.description());
    if (!collection.tapItem(ip)) return driverError(Refused, "item " + ip.description() + " cannot be selected");
    return {};
}

std::vector<std::string> ScreenDriver::visibleItemTexts(CollectionView& collection) const {
    std::vector<std::string> out;
    for (auto& cell : collection.visibleCells()) appendVisibleTexts(*cell, out);
    return out;
}

base::Result<void> ScreenDriver::pickMenuAction(const Menu& menu, const std::string& title) {
    auto action = menu.findAction(title);
    if (!action || hasAttribute(action->attributes(), MenuElementAttributes::Hidden))
        return driverError(NotFound, "the menu has no action \"" + title + "\"");
    if (!action->perform()) return driverError(NotInteractive, "menu action \"" + title + "\" is disabled");
    return {};
}

namespace {
base::Result<void> pickFrom(ScreenDriver& driver, const std::shared_ptr<ContextMenuConfiguration>& config,
                              const std::string& where, const std::string& title) {
    if (!config) return driverError(ScreenDriver::NotFound, where + " has no context menu");
    auto menu = config->makeMenu();
    if (!menu) return driverError(ScreenDriver::NotFound, where + " has an empty context menu");
    return driver.pickMenuAction(*menu, title);
}
} // namespace

base::Result<void> ScreenDriver::pickContextMenuAction(View& view, const std::string& title) {
    if (!view.receivesTouches()) return driverError(NotInteractive, "the view takes no touches");
    for (auto& g : view.gestureRecognizers())
        if (auto* interaction = dynamic_cast<ContextMenuInteraction*>(g.get()); interaction && interaction->isEnabled()) {
            auto keep = view.shared_from_this();
            Point centre{view.bounds().width() / 2, view.bounds().height() / 2};
            return pickFrom(*this, interaction->configurationAt(centre), "the view", title);
        }
    return driverError(NotInteractive, "the view has no context-menu interaction");
}

base::Result<void> ScreenDriver::pickContextMenuAction(TableView& table, IndexPath ip, const std::string& title) {
    auto d = table.delegate();
    if (ip.section < 0 || ip.section >= table.numberOfSections() || ip.row < 0 || ip.row >= table.numberOfRowsInSection(ip.section))
        return driverError(NotFound, "no row " + ip.description());
    auto keep = table.shared_from_this();
    return pickFrom(*this, d ? d->tableViewContextMenuConfigurationForRowAtIndexPath(table, ip) : nullptr,
                    "row " + ip.description(), title);
}

base::Result<void> ScreenDriver::pickContextMenuAction(CollectionView& collection, IndexPath ip, const std::string& title) {
    auto d = collection.delegate();
    if (ip.section < 0 || ip.section >= collection.numberOfSections() || ip.item() < 0 ||
        ip.item() >= collection.numberOfItemsInSection(ip.section))
        return driverError(NotFound, "no item " + ip.description());
    auto keep = collection.shared_from_this();
    return pickFrom(*this, d ? d->collectionViewContextMenuConfigurationForItemAtIndexPath(collection, ip) : nullptr,
                    "item " + ip.description(), title);
}

base::Result<void> ScreenDriver::pan(View& view, double dx, double dy) {
    if (!view.receivesTouches()) return driverError(NotInteractive, "the view takes no touches");
    for (auto& g : view.gestureRecognizers())
        if (auto* p = dynamic_cast<PanGestureRecognizer*>(g.get()); p && p->isEnabled()) {
            auto keep = view.shared_from_this();
            auto hold = g;
            const Point start = view.center();
            const Point end{start.x + dx, start.y + dy};
            p->setTranslation({});
            p->setVelocity({});
            p->update(GestureState::Began, start);
            p->setTranslation({dx, dy});
            p->setVelocity({dx, dy});
            p->update(GestureState::Changed, end);
            p->update(GestureState::Ended, end);
            return {};
        }
    return driverError(NotInteractive, "the view has no pan recogniser");
}

base::Result<void> ScreenDriver::swipe(View& view, SwipeDirection direction) {
    if (!view.receivesTouches()) return driverError(NotInteractive, "the view takes no touches");
    for (auto& g : view.gestureRecognizers())
        if (auto* s = dynamic_cast<SwipeGestureRecognizer*>(g.get());
            s && s->isEnabled() && (int(s->direction()) & int(direction)) != 0) {
            auto keep = view.shared_from_this();
            auto hold = g;
            s->recognize(view.center());
            return {};
        }
    return driverError(NotInteractive, "the view has no recogniser for that swipe");
}

} // namespace ui
