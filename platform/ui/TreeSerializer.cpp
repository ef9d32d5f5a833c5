#include "ui/TreeSerializer.h"

#include "ui/PDFDocumentView.h"
#include "ui/WebFrameView.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/Localization.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/FileInputView.h"
#include "ui/CollectionView.h"
#include "ui/CollectionViewGridLayout.h"
#include "ui/CollectionViewFlowLayout.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/Action.h"
#include "ui/Menu.h"
#include "ui/PopoverPresentationController.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationItem.h"
#include "ui/PageControl.h"
#include "ui/ProgressView.h"
#include "ui/RefreshControl.h"
#include "ui/SearchBar.h"
#include "ui/SegmentedControl.h"
#include "ui/Slider.h"
#include "ui/StackView.h"
#include "ui/Switch.h"
#include "ui/TabBar.h"
#include "ui/TabBarItem.h"
#include "ui/TabBarController.h"
#include "ui/TapGestureRecognizer.h"
#include "ui/TableView.h"
#include "ui/TextField.h"
#include "ui/TextView.h"
#include "ui/Toolbar.h"
#include "ui/ViewController.h"
#include "ui/Window.h"

namespace ui {

namespace {

using json = nlohmann::ordered_json;

json color(const std::optional<Color>& c) {
    if (!c) return nullptr;
    json j = c->hexString();
    if (c->name()) return json{{"name", *c->name()}, {"rgba", c->hexString()}};
    return j;
}

json image(const std::optional<Image>& img) {
    if (!img) return nullptr;
    const char* source = img->source() == Image::Source::Symbol ? "symbol"
                         : img->source() == Image::Source::File ? "file"
                                                                : "asset";
    return json{{"name", img->name()}, {"source", source}, {"template", img->isTemplate()}};
}

json font(const Font& f) { return json{{"name", f.name()}, {"size", f.pointSize()}, {"weight", fontWeightName(f.weight())}}; }

} // namespace

// A menu's entries, nested as they are; hidden actions are left out.
nlohmann::ordered_json TreeSerializer::menuJson(const Menu& menu, int depth) {
    json j{{"title", menu.title()}};
    if (menu.displaysInline()) j["inline"] = true;
    json children = json::array();
    for (auto& child : menu.children()) {
        if (auto action = std::dynamic_pointer_cast<Action>(child)) {
            if (hasAttribute(action->attributes(), MenuElementAttributes::Hidden)) {
                children.push_back(nullptr); // keeps the positions the page picks by
                continue;
            }
            json a{{"title", action->title()}};
            if (action->image()) a["image"] = image(action->image());
            if (action->isDisabled()) a["disabled"] = true;
            if (action->isDestructive()) a["destructive"] = true;
            if (action->state() == MenuElementState::On) a["checked"] = true;
            children.push_back(std::move(a));
        } else if (auto sub = std::dynamic_pointer_cast<Menu>(child); sub && depth < kMaxMenuDepth) {
            json m = menuJson(*sub, depth + 1);
            if (sub->image()) m["image"] = image(sub->image());
            children.push_back(std::move(m));
        } else {
            children.push_back(nullptr);
        }
    }
    j["children"] = std::move(children);
    return j;
}

namespace {

json barItem(const BarButtonItem& item) {
    // Spaces only share out the bar's room between the items.
    if (item.systemItem() == BarButtonSystemItem::FlexibleSpace) return json{{"space", "flexible"}};
    if (item.systemItem() == BarButtonSystemItem::FixedSpace) return json{{"space", "fixed"}};
    json j{{"title", item.displayTitle()}, {"enabled", item.isEnabled()}};
    if (item.image()) j["image"] = image(item.image());
    if (!item.accessibilityIdentifier().empty()) j["identifier"] = item.accessibilityIdentifier();
    if (!item.accessibilityLabel().empty()) j["label"] = item.accessibilityLabel();
    if (item.menu()) j["menu"] = TreeSerializer::menuJson(*item.menu());
    if (item.style() == BarButtonItemStyle::Done) j["style"] = "done";
    return j;
}

// The sidebar of a tab bar controller in its sidebar-adaptable form: every
// tab in the user's order, hidden ones too, with what the user may do to it.
json sidebarJson(TabBarController& controller) {
    json tabs = json::array();
    auto selected = controller.selectedTab();
    for (const auto& tab : controller.arrangedTabs()) {
        json tj{{"id", tab->identifier()}, {"title", tab->title()}, {"selected", tab == selected},
                {"hidden", controller.isTabHidden(*tab)}, {"canMove", controller.canMoveTab(*tab)},
                {"canHide", controller.canHideTab(*tab)}};
        if (tab->image()) tj["image"] = image(tab->image());
        if (tab->badgeValue()) tj["badge"] = *tab->badgeValue();
        if (auto* group = dynamic_cast<TabGroup*>(tab.get())) {
            json actions = json::array();
            for (const auto& action : group->sidebarActions())
                if (action) actions.push_back(json{{"title", action->title()}, {"image", image(action->image())}});
            tj["actions"] = std::move(actions);
        }
        tabs.push_back(std::move(tj));
    }
    return json{{"tabs", std::move(tabs)}, {"tile", controller.sidebarPreferredLayout() == SidebarLayout::Tile}};
}

json barItems(const std::vector<std::shared_ptr<BarButtonItem>>& items) {
    json arr = json::array();
    for (auto& i : items)
        if (i && !i->isHidden()) arr.push_back(barItem(*i));
    return arr;
}

const char* presentationName(ModalPresentationStyle s) {
    switch (s) {
    case ModalPresentationStyle::Automatic: return "automatic";
    case ModalPresentationStyle::FullScreen: return "fullScreen";
    case ModalPresentationStyle::PageSheet: return "pageSheet";
    case ModalPresentationStyle::FormSheet: return "formSheet";
    case ModalPresentationStyle::OverFullScreen: return "overFullScreen";
    case ModalPresentationStyle::Popover: return "popover";
    case ModalPresentationStyle::Custom: return "custom";
    }
    return "automatic";
}

const char* actionStyleName(AlertActionStyle s) {
    switch (s) {
    case AlertActionStyle::Default: return "default";
    case AlertActionStyle::Cancel: return "cancel";
    case AlertActionStyle::Destructive: return "destructive";
    }
    return "default";
}

const char* accessoryName(TableViewCellAccessoryType t) {
    switch (t) {
    case TableViewCellAccessoryType::None: return "none";
    case TableViewCellAccessoryType::DisclosureIndicator: return "disclosureIndicator";
    case TableViewCellAccessoryType::DetailDisclosureButton: return "detailDisclosureButton";
    case TableViewCellAccessoryType::Checkmark: return "checkmark";
    case TableViewCellAccessoryType::DetailButton: return "detailButton";
    }
    return "none";
}

// Gives each view the front end's stable id ("vid"), when asked for.
using ViewIdFn = std::function<std::uint64_t(View&)>;
using KeepFn = std::function<bool(View&)>;

// A row or item the page keeps as it last saw it: its id and a mark, in place of its node.
json keptNode(View& cell, const ViewIdFn* vid) { return json{{"vid", (*vid)(cell)}, {"kept", true}}; }

json controllerInfo(ViewController& vc, const ViewIdFn* vid) {
    json j{{"type", vc.typeName()}};
    if (!vc.title().empty()) j["title"] = vc.title();
    if (vc.presentingViewController()) j["presentation"] = presentationName(vc.modalPresentationStyle());
    if (auto* popover = vc.popoverPresentationController(); popover && vc.presentingViewController()) {
        // Where the popover points: a bar button (by what the page shows of it)
        // or a rectangle in a view.
        json anchor = json::object();
        if (auto item = popover->barButtonItem()) anchor["barItem"] = barItem(*item);
        if (auto source = popover->sourceView()) {
            if (vid) anchor["view"] = (*vid)(*source);
            Rect r = popover->sourceRect();
            anchor["rect"] = json::array({r.x(), r.y(), r.width(), r.height()});
        }
        Size size = vc.preferredContentSize();
        if (size.width > 0 && size.height > 0) anchor["size"] = json::array({size.width, size.height});
        j["popover"] = std::move(anchor);
    }
    if (auto* alert = dynamic_cast<AlertController*>(&vc)) {
        json a{{"style", alert->preferredStyle() == AlertControllerStyle::Alert ? "alert" : "actionSheet"},
               {"title", alert->title()},
               {"message", alert->message()}};
        json actions = json::array();
        for (auto& act : alert->actions()) {
            json aj{{"title", act->title()}, {"style", actionStyleName(act->style())}, {"enabled", act->isEnabled()}};
            if (alert->preferredAction() == act) aj["preferred"] = true;
            actions.push_back(std::move(aj));
        }
        a["actions"] = std::move(actions);
        j["alert"] = std::move(a);
    }
    return j;
}

json viewJson(View& v, const std::string& id, const ViewIdFn* vid, const KeepFn* keep = nullptr);

// More than a label, a button or a tile's view writes; a window's or a
// table's few extra keys grow it once.
constexpr std::size_t kKeysPerView = 16;

void typeSpecific(View& v, const std::string& id, json& j, const ViewIdFn* vid) {
    if (auto* label = dynamic_cast<Label*>(&v)) {
        j["text"] = label->text();
        j["font"] = font(label->font());
        if (label->textColor()) j["textColor"] = color(label->textColor());
        j["lines"] = label->numberOfLines();
        if (label->textAlignment() == TextAlignment::Center) j["align"] = "center";
        else if (label->textAlignment() == TextAlignment::Right) j["align"] = "right";
        if (label->attributedText().runs().size() > 1) {
            json runs = json::array();
            for (auto& r : label->attributedText().runs()) {
                json rj{{"text", r.text}};
                if (r.font) rj["font"] = font(*r.font);
                if (r.foregroundColor) rj["color"] = color(r.foregroundColor);
                if (r.link) rj["link"] = *r.link;
                runs.push_back(std::move(rj));
            }
            j["runs"] = std::move(runs);
        }
    }
    if (auto* control = dynamic_cast<Control*>(&v)) {
        j["enabled"] = control->isEnabled();
        if (control->isSelected()) j["selected"] = true;
    }
    if (auto* button = dynamic_cast<Button*>(&v)) {
        j["title"] = button->currentTitle();
        if (auto img = button->currentImage()) j["image"] = image(img);
        if (auto c = button->titleColorForState(button->state())) j["titleColor"] = color(c);
        if (button->menu()) j["menu"] = TreeSerializer::menuJson(*button->menu());
        if (auto* file = dynamic_cast<FileInputView*>(button)) j["accept"] = file->acceptedTypes();
    } else if (auto* field = dynamic_cast<TextField*>(&v)) {
        j["text"] = field->displayText();
        j["placeholder"] = field->placeholder();
        j["secure"] = field->isSecureTextEntry();
        if (field->isEditing()) j["editing"] = true;
    } else if (auto* sw = dynamic_cast<Switch*>(&v)) {
        j["on"] = sw->isOn();
    } else if (auto* seg = dynamic_cast<SegmentedControl*>(&v)) {
        json segs = json::array();
        for (int i = 0; i < seg->numberOfSegments(); ++i) {
            json s{{"title", seg->titleForSegment(i).value_or("")}, {"enabled", seg->isEnabledForSegment(i)}};
            if (auto img = seg->imageForSegment(i)) s["image"] = image(img);
            segs.push_back(std::move(s));
        }
        j["segments"] = std::move(segs);
        j["selectedSegment"] = seg->selectedSegmentIndex();
    } else if (auto* slider = dynamic_cast<Slider*>(&v)) {
        j["value"] = slider->value();
        j["min"] = slider->minimumValue();
        j["max"] = slider->maximumValue();
    } else if (auto* page = dynamic_cast<PageControl*>(&v)) {
        j["pages"] = page->numberOfPages();
        j["currentPage"] = page->currentPage();
    } else if (auto* refresh = dynamic_cast<RefreshControl*>(&v)) {
        j["refreshing"] = refresh->isRefreshing();
    }
    if (auto* search = dynamic_cast<SearchBar*>(&v)) {
        if (search->showsCancelButton()) j["showsCancel"] = true;
        if (search->showsScopeBar() && !search->scopeButtonTitles().empty()) {
            j["scopes"] = search->scopeButtonTitles();
            j["selectedScope"] = search->selectedScopeButtonIndex();
        }
    }
    if (auto* tv = dynamic_cast<TextView*>(&v)) {
        j["text"] = tv->text();
        j["editable"] = tv->isEditable();
    } else if (auto* iv = dynamic_cast<ImageView*>(&v)) {
        if (iv->image()) j["image"] = image(iv->image());
    } else if (auto* pv = dynamic_cast<ProgressView*>(&v)) {
        j["progress"] = pv->progress();
    } else if (auto* ai = dynamic_cast<ActivityIndicatorView*>(&v)) {
        j["animating"] = ai->isAnimating();
    } else if (auto* stack = dynamic_cast<StackView*>(&v)) {
        j["axis"] = stack->axis() == LayoutAxis::Horizontal ? "horizontal" : "vertical";
        j["spacing"] = stack->spacing();
    } else if (auto* bar = dynamic_cast<NavigationBar*>(&v)) {
        j["title"] = bar->displayedTitle();
        std::string back = bar->backButtonTitle();
        if (!back.empty()) j["back"] = back;
        if (auto* item = bar->topItem()) {
            j["left"] = barItems(item->leftBarButtonItems());
            j["right"] = barItems(item->rightBarButtonItems());
            if (item->prompt()) j["prompt"] = *item->prompt();
            if (item->titleView()) j["titleView"] = viewJson(*item->titleView(), id + ".title", vid);
        }
        if (bar->barTintColor()) j["barTint"] = color(bar->barTintColor());
    } else if (auto* toolbar = dynamic_cast<Toolbar*>(&v)) {
        j["items"] = barItems(toolbar->items());
    } else if (auto* tabs = dynamic_cast<TabBar*>(&v)) {
        json items = json::array();
        auto selected = tabs->selectedItem();
        for (auto& item : tabs->items()) {
            json ij{{"title", item->title()}, {"tag", item->tag()}, {"selected", item == selected}};
            if (item->image()) ij["image"] = image(item->image());
            if (item->badgeValue()) ij["badge"] = *item->badgeValue();
            if (item->badgeColor()) ij["badgeColor"] = color(item->badgeColor());
            items.push_back(std::move(ij));
        }
        j["items"] = std::move(items);
        // On a narrow window the page shows the first tabs and lists the rest under this tab.
        j["moreTitle"] = base::localized("More");
        if (tabs->barTintColor()) j["barTint"] = color(tabs->barTintColor());
        if (tabs->unselectedItemTintColor()) j["unselectedTint"] = color(tabs->unselectedItemTintColor());
        if (auto* controller = tabs->tabBarController(); controller && controller->hasTabObjects())
            j["sidebar"] = sidebarJson(*controller);
    } else if (auto* cell = dynamic_cast<TableViewCell*>(&v)) {
        j["accessory"] = accessoryName(cell->accessoryType());
        if (cell->isSelected()) j["selected"] = true;
    } else if (auto* item = dynamic_cast<CollectionViewCell*>(&v)) {
        if (item->isSelected()) j["selected"] = true;
    } else if (auto* scroll = dynamic_cast<ScrollView*>(&v)) {
        j["contentOffset"] = json::array({scroll->contentOffset().x, scroll->contentOffset().y});
        if (scroll->isPagingEnabled()) j["paging"] = true;
    } else if (auto* web = dynamic_cast<WebFrameView*>(&v)) {
        j["document"] = {{"src", web->source()}, {"load", web->loadGeneration()}};
    } else if (auto* pdf = dynamic_cast<PDFDocumentView*>(&v)) {
        j["pdf"] = {{"src", pdf->source()}, {"page", pdf->pageIndex()}, {"zoom", pdf->zoom()}, {"search", pdf->searchText()}};
        if (pdf->error()) j["pdf"]["error"] = *pdf->error();
        if (pdf->colorsInverted()) j["pdf"]["invert"] = true;
        if (pdf->fitsPage()) j["pdf"]["fit"] = true;
        if (pdf->layout() == PDFDocumentView::Layout::HorizontalStrip) j["pdf"]["layout"] = "strip";
        else if (pdf->layout() == PDFDocumentView::Layout::Thumbnails) j["pdf"]["layout"] = "thumbnails";
    }
}

json tableJson(TableView& table, const std::string& id, json& j, const ViewIdFn* vid, const KeepFn* keep) {
    table.visibleCells();
    j["style"] = table.style() == TableViewStyle::Plain ? "plain" : "grouped";
    if (table.isEditing()) {
        j["editing"] = true;
        if (table.allowsMultipleSelectionDuringEditing()) j["multipleSelection"] = true;
    } else if (table.allowsMultipleSelection()) {
        j["multipleSelection"] = true;
    }
    if (auto& header = table.tableHeaderView()) j["tableHeader"] = viewJson(*header, id + ".th", vid);
    if (auto& footer = table.tableFooterView()) j["tableFooter"] = viewJson(*footer, id + ".tf", vid);
    // The sections of the window of sections, each with its count of rows;
    // the rows themselves only for the window of rows the table has built.
    // When sections lie outside that window, the row counts of all of them
    // and a header's height let a drawer keep room for the ones not sent.
    json sections = json::array();
    const long first = table.firstShownRow(), end = first + table.shownRowCount();
    const int sectionCount = table.numberOfSections();
    const long firstSection = table.firstShownSection();
    const long endSection = std::min<long>(sectionCount, firstSection + table.shownSectionCount());
    long start = 0;
    for (int s = 0; s < firstSection; ++s) start += table.numberOfRowsInSection(s);
    for (int s = int(firstSection); s < endSection; ++s) {
        const int count = table.numberOfRowsInSection(s);
        const bool inWindow = count > 0 ? start < end && start + count > first : start >= first && start <= end;
        const long from = std::max(0L, first - start), to = std::min<long>(count, end - start);
        start += count;
        json sj{{"section", s}, {"rowCount", count}};
        if (auto h = table.titleForHeaderInSection(s)) sj["header"] = *h;
        if (auto f = table.titleForFooterInSection(s)) sj["footer"] = *f;
        json rows = json::array();
        if (!inWindow) {
            sj["rows"] = rows;
            sections.push_back(std::move(sj));
            continue;
        }
        if (auto hv = table.headerViewForSection(s)) sj["headerView"] = viewJson(*hv, id + ".h" + std::to_string(s), vid);
        sj["firstRow"] = from;
        for (int r = int(from); r < to; ++r)
            if (auto cell = table.cellForRowAtIndexPath({s, r})) {
                if (vid && keep && !table.isEditing() && (*keep)(*cell)) {
                    rows.push_back(keptNode(*cell, vid));
                    continue;
                }
                json row = viewJson(*cell, id + ".s" + std::to_string(s) + "r" + std::to_string(r), vid, keep);
                if (table.isEditing()) {
                    auto style = table.editingStyleForRow({s, r});
                    json edit{{"style", style == TableViewCellEditingStyle::Delete   ? "delete"
                                        : style == TableViewCellEditingStyle::Insert ? "insert"
                                                                                     : "none"}};
                    if (table.canMoveRow({s, r})) edit["move"] = true;
                    row["edit"] = std::move(edit);
                }
                rows.push_back(std::move(row));
            }
        sj["rows"] = std::move(rows);
        sections.push_back(std::move(sj));
    }
    j["sections"] = std::move(sections);
    if (table.isTruncated()) j["truncated"] = true;
    j["window"] = json::array({first, table.shownRowCount()});
    j["rowHeight"] = table.rowHeight();
    if (firstSection > 0 || endSection < sectionCount) {
        j["sectionWindow"] = json::array({firstSection, table.shownSectionCount()});
        json counts = json::array();
        for (int s = 0; s < sectionCount; ++s) counts.push_back(table.numberOfRowsInSection(s));
        j["sectionRows"] = std::move(counts);
        j["sectionHeaderHeight"] = table.heightForHeaderInSection(int(firstSection));
    }
    return j;
}

json collectionJson(CollectionView& collection, const std::string& id, json& j, const ViewIdFn* vid, const KeepFn* keep) {
    collection.visibleCells();
    if (auto& layout = collection.collectionViewLayout()) {
        json lj{{"type", layout->typeName()}};
        if (auto* flow = dynamic_cast<CollectionViewFlowLayout*>(layout.get())) {
            lj["itemSize"] = json::array({flow->itemSize().width, flow->itemSize().height});
            lj["direction"] = flow->scrollDirection() == CollectionViewScrollDirection::Vertical ? "vertical" : "horizontal";
        } else if (auto* grid = dynamic_cast<CollectionViewGridLayout*>(layout.get())) {
            auto shape = grid->shape(collection.frame().width());
            lj["columns"] = shape.columns;
            lj["itemSize"] = json::array({shape.item.width, shape.item.height});
            lj["minimumItemWidth"] = grid->minimumItemWidth();
            lj["minimumColumns"] = grid->minimumColumns();
            lj["spacing"] = grid->spacing();
            lj["inset"] = grid->sideInset();
        }
        j["layout"] = std::move(lj);
    }
    if (collection.allowsMultipleSelection()) j["multipleSelection"] = true;
    // Every section with its count of items; the items themselves only for
    // the window of items the collection has built.
    json sections = json::array();
    const long first = collection.firstShownItem(), end = first + collection.shownItemCount();
    long start = 0;
    for (int s = 0; s < collection.numberOfSections(); ++s) {
        const int count = collection.numberOfItemsInSection(s);
        const bool inWindow = count > 0 ? start < end && start + count > first : start >= first && start <= end;
        const long from = std::max(0L, first - start), to = std::min<long>(count, end - start);
        start += count;
        json sj{{"section", s}, {"itemCount", count}};
        const std::string sid = id + ".s" + std::to_string(s);
        json items = json::array();
        if (inWindow) {
            if (auto h = collection.supplementaryViewForElementKind(CollectionView::kElementKindSectionHeader, {s, 0}))
                sj["header"] = viewJson(*h, sid + "h", vid);
            sj["firstItem"] = from;
            for (int i = int(from); i < to; ++i)
                if (auto cell = collection.cellForItemAtIndexPath(IndexPath::forItem(i, s))) {
                    const bool movable = collection.canMoveItem(IndexPath::forItem(i, s));
                    if (vid && keep && !movable && (*keep)(*cell)) {
                        items.push_back(keptNode(*cell, vid));
                        continue;
                    }
                    json item = viewJson(*cell, sid + "i" + std::to_string(i), vid, keep);
                    if (movable) item["edit"] = {{"style", "none"}, {"move", true}};
                    items.push_back(std::move(item));
                }
            if (auto f = collection.supplementaryViewForElementKind(CollectionView::kElementKindSectionFooter, {s, 0}))
                sj["footer"] = viewJson(*f, sid + "f", vid);
        }
        sj["items"] = std::move(items);
        sections.push_back(std::move(sj));
    }
    j["sections"] = std::move(sections);
    if (collection.isTruncated()) j["truncated"] = true;
    j["window"] = json::array({first, collection.shownItemCount()});
    return j;
}

json viewJson(View& v, const std::string& pathId, const ViewIdFn* vid, const KeepFn* keep) {
    // With stable ids the path ids are left out: a front end goes by "vid"
    // alone, and the paths of a long window of items cost as much to build
    // as the rest of their nodes. The short suffixes below then stay within
    // a string's own storage.
    static const std::string kNoPath;
    const std::string& id = vid ? kNoPath : pathId;
    json j = json::object();
    // Room for the keys a view of most kinds has: an object is a vector of
    // them, and growing it key by key moved every node of a long window of
    // tiles several times over, a good part of what scrolling costs the app.
    j.get_ref<json::object_t&>().reserve(kKeysPerView);
    if (vid) {
        j["type"] = v.typeName();
        j["vid"] = (*vid)(v);
    } else {
        j["id"] = id;
        j["type"] = v.typeName();
    }
    Rect f = v.frame();
    j["frame"] = json::array({f.x(), f.y(), f.width(), f.height()});
    if (v.isHidden()) j["hidden"] = true;
    if (v.coversWindow()) j["coversWindow"] = true;
    if (v.alpha() < 1) j["alpha"] = v.alpha();
    if (!v.accessibilityIdentifier().empty()) j["identifier"] = v.accessibilityIdentifier();
    if (!v.accessibilityLabel().empty()) j["accessibilityLabel"] = v.accessibilityLabel();
    if (v.tag()) j["tag"] = v.tag();
    if (v.backgroundColor()) j["backgroundColor"] = color(v.backgroundColor());
    if (v.ownTintColor()) j["tintColor"] = color(v.ownTintColor());
    if (v.cornerRadius() > 0) j["cornerRadius"] = v.cornerRadius();
    if (v.borderWidth() > 0) {
        j["borderWidth"] = v.borderWidth();
        if (v.borderColor()) j["borderColor"] = color(v.borderColor());
    }
    if (!v.isUserInteractionEnabled()) j["interaction"] = false;
    // A view that answers a single tap is something to click on the page.
    for (const auto& g : v.gestureRecognizers())
        if (auto* t = dynamic_cast<const TapGestureRecognizer*>(g.get());
            t && t->isEnabled() && t->numberOfTapsRequired() == 1 && t->numberOfTouchesRequired() <= 1) {
            j["tappable"] = true;
            break;
        }
    if (auto* vc = v.owningViewController()) j["controller"] = controllerInfo(*vc, vid);
    typeSpecific(v, id, j, vid);
    if (auto* table = dynamic_cast<TableView*>(&v)) return tableJson(*table, id, j, vid, keep);
    if (auto* collection = dynamic_cast<CollectionView*>(&v)) return collectionJson(*collection, id, j, vid, keep);
    json children = json::array();
    const std::vector<std::shared_ptr<View>> subviews(v.subviews());
    children.get_ref<json::array_t&>().reserve(subviews.size());
    size_t i = 0;
    for (auto& sub : subviews) {
        // With stable ids no path is written, so none is built.
        children.push_back(viewJson(*sub, vid ? kNoPath : id + "." + std::to_string(i), vid, keep));
        ++i;
    }
    if (!children.empty()) j["children"] = std::move(children);
    return j;
}

} // namespace

nlohmann::ordered_json TreeSerializer::windowJson(Window& window, const std::function<std::uint64_t(View&)>* viewId) {
    json j = viewJson(window, "0", viewId);
    j["level"] = window.windowLevel();
    j["key"] = window.isKeyWindow();
    TraitCollection t = window.traitCollection();
    j["traits"] = json{{"horizontal", t.horizontalSizeClass == SizeClass::Compact ? "compact" : "regular"},
                       {"vertical", t.verticalSizeClass == SizeClass::Compact ? "compact" : "regular"},
                       {"style", t.userInterfaceStyle == UserInterfaceStyle::Dark ? "dark" : "light"}};
    return j;
}

nlohmann::ordered_json TreeSerializer::subtreeJson(View& view, const std::function<std::uint64_t(View&)>* viewId,
                                                   const std::function<bool(View&)>* keep) {
    return ui::viewJson(view, "0", viewId, keep);
}

std::string TreeSerializer::serializeWindow(Window& window, int indent) { return windowJson(window, nullptr).dump(indent); }

std::string TreeSerializer::serializeKeyWindow(int indent) {
    auto w = Application::shared().keyWindow();
    return w ? serializeWindow(*w, indent) : "null";
}

} // namespace ui
