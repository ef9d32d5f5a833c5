#include "ui/TreeSerializer.h"

#include "ui/PDFDocumentView.h"
#include "ui/WebFrameView.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

#include <memory>
#include <typeinfo>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/Localization.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/JSONWriter.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/ButtonConfiguration.h"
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
using ViewIdFn = TreeSerializer::ViewIdFn;
using KeepFn = TreeSerializer::KeepFn;

void writeColor(JSONWriter& w, const std::optional<Color>& c) {
    if (!c) {
        w.null();
        return;
    }
    if (c->name()) {
        w.beginObject().member("name", *c->name()).member("rgba", c->hexString()).endObject();
        return;
    }
    w.string(c->hexString());
}

void writeImage(JSONWriter& w, const std::optional<Image>& img) {
    if (!img) {
        w.null();
        return;
    }
    const char* source = img->source() == Image::Source::Symbol ? "symbol"
                         : img->source() == Image::Source::File ? "file"
                                                                : "asset";
    w.beginObject().member("name", img->name()).member("source", source).member("template", img->isTemplate()).endObject();
}

void writeFont(JSONWriter& w, const Font& f) {
    w.beginObject().member("name", f.name()).member("size", f.pointSize()).member("weight", fontWeightName(f.weight())).endObject();
}

void writeRect(JSONWriter& w, const Rect& r) {
    w.beginArray().value(r.x()).value(r.y()).value(r.width()).value(r.height()).endArray();
}

// A menu's entries, nested as they are (at most kMaxMenuDepth deep); hidden
// actions are null, which keeps the positions the page picks by. With
// `image`, the submenu's own image follows its children.
void writeMenu(JSONWriter& w, const Menu& menu, int depth, const std::optional<Image>* image = nullptr) {
    w.beginObject().member("title", menu.title());
    if (menu.displaysInline()) w.member("inline", true);
    w.key("children").beginArray();
    for (auto& child : menu.children()) {
        if (auto action = std::dynamic_pointer_cast<Action>(child)) {
            if (hasAttribute(action->attributes(), MenuElementAttributes::Hidden)) {
                w.null();
                continue;
            }
            w.beginObject().member("title", action->title());
            if (action->image()) writeImage(w.key("image"), action->image());
            if (action->isDisabled()) w.member("disabled", true);
            if (action->isDestructive()) w.member("destructive", true);
            if (action->state() == MenuElementState::On) w.member("checked", true);
            w.endObject();
        } else if (auto sub = std::dynamic_pointer_cast<Menu>(child); sub && depth < TreeSerializer::kMaxMenuDepth) {
            writeMenu(w, *sub, depth + 1, sub->image() ? &sub->image() : nullptr);
        } else {
            w.null();
        }
    }
    w.endArray();
    if (image) writeImage(w.key("image"), *image);
    w.endObject();
}

// `more` adds members of the writer's own to the item (a navigation bar's
// item adds its view).
void writeBarItem(JSONWriter& w, const BarButtonItem& item, const std::function<void(JSONWriter&)>& more = {}) {
    // Spaces only share out the bar's room between the items.
    if (item.systemItem() == BarButtonSystemItem::FlexibleSpace) {
        w.beginObject().member("space", "flexible").endObject();
        return;
    }
    if (item.systemItem() == BarButtonSystemItem::FixedSpace) {
        w.beginObject().member("space", "fixed").endObject();
        return;
    }
    w.beginObject().member("title", item.displayTitle()).member("enabled", item.isEnabled());
    if (item.image()) writeImage(w.key("image"), item.image());
    if (!item.accessibilityIdentifier().empty()) w.member("identifier", item.accessibilityIdentifier());
    if (!item.accessibilityLabel().empty()) w.member("label", item.accessibilityLabel());
    if (item.menu()) writeMenu(w.key("menu"), *item.menu(), 0);
    if (item.style() == BarButtonItemStyle::Done) w.member("style", "done");
    if (more) more(w);
    w.endObject();
}

// The sidebar of a tab bar controller in its sidebar-adaptable form: every
// tab in the user's order, hidden ones too, with what the user may do to it.
void writeSidebar(JSONWriter& w, TabBarController& controller) {
    w.beginObject().key("tabs").beginArray();
    auto selected = controller.selectedTab();
    for (const auto& tab : controller.arrangedTabs()) {
        w.beginObject()
            .member("id", tab->identifier())
            .member("title", tab->title())
            .member("selected", tab == selected)
            .member("hidden", controller.isTabHidden(*tab))
            .member("canMove", controller.canMoveTab(*tab))
            .member("canHide", controller.canHideTab(*tab));
        if (tab->image()) writeImage(w.key("image"), tab->image());
        if (tab->badgeValue()) w.member("badge", *tab->badgeValue());
        if (auto* group = dynamic_cast<TabGroup*>(tab.get())) {
            w.key("actions").beginArray();
            for (const auto& action : group->sidebarActions())
                if (action) {
                    w.beginObject().member("title", action->title());
                    writeImage(w.key("image"), action->image());
                    w.endObject();
                }
            w.endArray();
        }
        w.endObject();
    }
    w.endArray().member("tile", controller.sidebarPreferredLayout() == SidebarLayout::Tile).endObject();
}

void writeBarItems(JSONWriter& w, const std::vector<std::shared_ptr<BarButtonItem>>& items) {
    w.beginArray();
    for (auto& i : items)
        if (i && !i->isHidden()) writeBarItem(w, *i);
    w.endArray();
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

// How a stack places its views across its axis; none for Fill. Leading and
// Trailing are also Top and Bottom: the start and the end of the cross axis.
const char* stackAlignmentName(StackAlignment a) {
    switch (a) {
    case StackAlignment::Fill: return nullptr;
    case StackAlignment::Leading: return "leading";
    case StackAlignment::FirstBaseline: return "firstBaseline";
    case StackAlignment::Center: return "center";
    case StackAlignment::Trailing: return "trailing";
    case StackAlignment::LastBaseline: return "lastBaseline";
    }
    return nullptr;
}

// How a stack shares its room along its axis among its views; none for Fill.
const char* stackDistributionName(StackDistribution d) {
    switch (d) {
    case StackDistribution::Fill: return nullptr;
    case StackDistribution::FillEqually: return "fillEqually";
    case StackDistribution::FillProportionally: return "fillProportionally";
    case StackDistribution::EqualSpacing: return "equalSpacing";
    case StackDistribution::EqualCentering: return "equalCentering";
    }
    return nullptr;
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

// What one writing of a tree carries through it. With `flat`, each view is
// written as a node of its own into a text of its depth, stands as its id in
// the node that holds it, and goes into `flat` once it is written (after
// the nodes it holds); otherwise views are written inside one another.
struct Writing {
    Writing(const ViewIdFn* viewId = nullptr, TreeSerializer::FlatTree* into = nullptr)
        : vid(viewId), flat(into), texts(into ? into->texts : ownTexts), scratch(into ? into->scratch : ownScratch) {}

    const ViewIdFn* vid = nullptr;
    TreeSerializer::FlatTree* flat = nullptr;
    // When flat: asked of the views below the first whether the page has their node as it is.
    const TreeSerializer::UnchangedFn* unchanged = nullptr;
    // When flat, with windowNodes' `steady`; and whether the view being
    // walked is held by one that went into `unchanged`.
    const TreeSerializer::UnchangedFn* steady = nullptr;
    bool heldByUnchanged = false;
    // The texts of the nodes being written, one for each depth, kept from
    // node to node so that a look at a whole window allocates next to nothing
    // (and, when flat, from writing to writing, with the tree).
    std::vector<std::unique_ptr<std::string>> ownTexts, ownScratch;
    std::vector<std::unique_ptr<std::string>>& texts;
    std::size_t depth = 0;
    std::uint64_t parent = 0; // the node being written, when flat

    // Texts put aside while the node of a depth is written.
    std::vector<std::unique_ptr<std::string>>& scratch;

    static std::string& at(std::vector<std::unique_ptr<std::string>>& pool, std::size_t d) {
        while (pool.size() <= d) pool.push_back(std::make_unique<std::string>());
        return *pool[d];
    }
    std::string& textAt(std::size_t d) { return at(texts, d); }
    std::string& scratchAt(std::size_t d) { return at(scratch, d); }

    // The views a node of each depth holds, copied while it is written
    // (writing a view may change what its parent holds) into lists kept
    // from node to node, so that each view that holds others costs no
    // allocation; emptied once its node is written, so no view is kept.
    std::vector<std::unique_ptr<std::vector<std::shared_ptr<View>>>> held;
    std::vector<std::shared_ptr<View>>& heldAt(std::size_t d) {
        while (held.size() <= d) held.push_back(std::make_unique<std::vector<std::shared_ptr<View>>>());
        return *held[d];
    }
};

// What a row in edit mode adds to its node: how it is edited, and whether it moves.
struct RowEdit {
    const char* style;
    bool move;
};

// Another window's views shown in a window's place (see windowNodes).
struct WindowPart {
    Window& window;
    Window* overlay = nullptr;
};

void writeView(View& v, const std::string& pathId, Writing& c, JSONWriter& at, const KeepFn* keep = nullptr,
               const WindowPart* windowPart = nullptr, const RowEdit* edit = nullptr);

// A row or item the page keeps as it last saw it: its id and a mark, in place of its node.
void writeKept(View& cell, Writing& c, JSONWriter& at) {
    const std::uint64_t id = (*c.vid)(cell);
    if (c.flat) {
        at.value(id);
        c.flat->kept.emplace_back(id, c.parent);
        return;
    }
    at.beginObject().member("vid", id).member("kept", true).endObject();
}

void writeController(JSONWriter& w, ViewController& vc, const ViewIdFn* vid) {
    w.beginObject().member("type", vc.typeName());
    if (!vc.title().empty()) w.member("title", vc.title());
    if (vc.presentingViewController()) w.member("presentation", presentationName(vc.modalPresentationStyle()));
    if (auto* popover = vc.popoverPresentationController(); popover && vc.presentingViewController()) {
        // Where the popover points: a bar button (by what the page shows of it)
        // or a rectangle in a view.
        w.key("popover").beginObject();
        if (auto item = popover->barButtonItem()) writeBarItem(w.key("barItem"), *item);
        if (auto source = popover->sourceView()) {
            if (vid) w.member("view", (*vid)(*source));
            writeRect(w.key("rect"), popover->sourceRect());
        }
        Size size = vc.preferredContentSize();
        if (size.width > 0 && size.height > 0) w.key("size").beginArray().value(size.width).value(size.height).endArray();
        w.endObject();
    }
    if (auto* alert = dynamic_cast<AlertController*>(&vc)) {
        w.key("alert")
            .beginObject()
            .member("style", alert->preferredStyle() == AlertControllerStyle::Alert ? "alert" : "actionSheet")
            .member("title", alert->title())
            .member("message", alert->message());
        w.key("actions").beginArray();
        for (auto& act : alert->actions()) {
            w.beginObject()
                .member("title", act->title())
                .member("style", actionStyleName(act->style()))
                .member("enabled", act->isEnabled());
            if (alert->preferredAction() == act) w.member("preferred", true);
            w.endObject();
        }
        w.endArray().endObject();
    }
    w.endObject();
}

// What a view is, by its dynamic type. Every node is asked for some twenty
// kinds, and a dynamic_cast that fails walks the whole class hierarchy; the
// answers depend on the type alone, so they are worked out once per type.
struct ViewKinds {
    bool label = false;
    bool control = false;
    bool button = false;
    bool file = false;
    bool field = false;
    bool sw = false;
    bool seg = false;
    bool slider = false;
    bool page = false;
    bool refresh = false;
    bool search = false;
    bool tv = false;
    bool iv = false;
    bool pv = false;
    bool ai = false;
    bool stack = false;
    bool bar = false;
    bool toolbar = false;
    bool tabs = false;
    bool cell = false;
    bool item = false;
    bool scroll = false;
    bool web = false;
    bool pdf = false;
    bool table = false;
    bool collection = false;
    // The node reads the view's own state alone, and each setter of that
    // state tells of the change (see TreeSerializer::subtreeNodes): a plain
    // view, a label, an image view or a progress view. Controls are not
    // (highlighting changes what a button shows and tells nobody), nor is
    // anything that writes what it holds, such as rows and bar items.
    bool ownStateOnly = false;
    // Those, buttons and collection items: the node reads the view's own
    // state alone, each setter of it tells of the change, and what no
    // setter tells of (highlighting, recognisers) is in uncountedState.
    // A button's menu and configuration are not (see writeView).
    bool stateCounted = false;
};

const ViewKinds& kindsOf(View& v) {
    thread_local std::unordered_map<const std::type_info*, ViewKinds> known;
    // The kinds last found for a few types, in front of the table: a look
    // asks of every view it walks, and a window's views are of few types.
    thread_local std::array<std::pair<const std::type_info*, const ViewKinds*>, 16> recent{};
    const std::type_info* type = &typeid(v);
    auto& slot = recent[(reinterpret_cast<std::uintptr_t>(type) >> 4) % recent.size()];
    if (slot.first == type) return *slot.second;
    if (auto it = known.find(type); it != known.end()) {
        slot = {type, &it->second};
        return it->second;
    }
    ViewKinds k;
    k.label = dynamic_cast<Label*>(&v) != nullptr;
    k.control = dynamic_cast<Control*>(&v) != nullptr;
    k.button = dynamic_cast<Button*>(&v) != nullptr;
    k.file = dynamic_cast<FileInputView*>(&v) != nullptr;
    k.field = dynamic_cast<TextField*>(&v) != nullptr;
    k.sw = dynamic_cast<Switch*>(&v) != nullptr;
    k.seg = dynamic_cast<SegmentedControl*>(&v) != nullptr;
    k.slider = dynamic_cast<Slider*>(&v) != nullptr;
    k.page = dynamic_cast<PageControl*>(&v) != nullptr;
    k.refresh = dynamic_cast<RefreshControl*>(&v) != nullptr;
    k.search = dynamic_cast<SearchBar*>(&v) != nullptr;
    k.tv = dynamic_cast<TextView*>(&v) != nullptr;
    k.iv = dynamic_cast<ImageView*>(&v) != nullptr;
    k.pv = dynamic_cast<ProgressView*>(&v) != nullptr;
    k.ai = dynamic_cast<ActivityIndicatorView*>(&v) != nullptr;
    k.stack = dynamic_cast<StackView*>(&v) != nullptr;
    k.bar = dynamic_cast<NavigationBar*>(&v) != nullptr;
    k.toolbar = dynamic_cast<Toolbar*>(&v) != nullptr;
    k.tabs = dynamic_cast<TabBar*>(&v) != nullptr;
    k.cell = dynamic_cast<TableViewCell*>(&v) != nullptr;
    k.item = dynamic_cast<CollectionViewCell*>(&v) != nullptr;
    k.scroll = dynamic_cast<ScrollView*>(&v) != nullptr;
    k.web = dynamic_cast<WebFrameView*>(&v) != nullptr;
    k.pdf = dynamic_cast<PDFDocumentView*>(&v) != nullptr;
    k.table = dynamic_cast<TableView*>(&v) != nullptr;
    k.collection = dynamic_cast<CollectionView*>(&v) != nullptr;
    const bool others = k.file || k.field || k.sw || k.seg || k.slider || k.page || k.refresh || k.search || k.tv ||
                        k.ai || k.stack || k.bar || k.toolbar || k.tabs || k.cell || k.scroll || k.web || k.pdf ||
                        k.table || k.collection || v.asWindow();
    k.ownStateOnly = !others && !k.control && !k.button && !k.item;
    k.stateCounted = !others && (!k.control || k.button);
    const ViewKinds& found = known.emplace(type, k).first->second;
    slot = {type, &found};
    return found;
}

template <class T>
T* viewAs(View& v, bool is) {
    return is ? static_cast<T*>(&v) : nullptr;
}

// A view that answers a single tap is something to click on the page.
bool answersTap(const View& v) {
    for (const auto& g : v.gestureRecognizers())
        if (auto* t = dynamic_cast<const TapGestureRecognizer*>(g.get());
            t && t->isEnabled() && t->numberOfTapsRequired() == 1 && t->numberOfTouchesRequired() <= 1)
            return true;
    return false;
}

// A view the app placed elsewhere is drawn there, not twice.
bool heldByBar(const View& view, const View& bar) { return !view.superview() || view.superview() == &bar; }

// A navigation bar's items. An item that shows a view of the app's own (a
// clock, a title of its own) carries that view's node as "view", written as
// the bar's child: the bar holds the views of its top item among its own
// (NavigationController), so that what they show reaches the page as it
// changes.
void writeNavigationBarItems(JSONWriter& w, const std::vector<std::shared_ptr<BarButtonItem>>& items, View& bar,
                             const std::string& id, Writing& c) {
    w.beginArray();
    std::size_t i = 0;
    for (auto& item : items) {
        if (!item || item->isHidden()) continue;
        if (!item->customView() || !heldByBar(*item->customView(), bar)) {
            writeBarItem(w, *item);
            continue;
        }
        writeBarItem(w, *item, [&](JSONWriter& into) {
            writeView(*item->customView(), id + "." + std::to_string(i), c, into.key("view"));
        });
        ++i;
    }
    w.endArray();
}

void writeTypeSpecific(View& v, const std::string& id, JSONWriter& w, Writing& c) {
    const ViewKinds& kind = kindsOf(v);
    if (auto* label = viewAs<Label>(v, kind.label)) {
        w.member("text", label->text());
        writeFont(w.key("font"), label->font());
        if (label->textColor()) writeColor(w.key("textColor"), label->textColor());
        w.member("lines", label->numberOfLines());
        if (label->textAlignment() == TextAlignment::Center) w.member("align", "center");
        else if (label->textAlignment() == TextAlignment::Right) w.member("align", "right");
        if (label->attributedText().runs().size() > 1) {
            w.key("runs").beginArray();
            for (auto& r : label->attributedText().runs()) {
                w.beginObject().member("text", r.text);
                if (r.font) writeFont(w.key("font"), *r.font);
                if (r.foregroundColor) writeColor(w.key("color"), r.foregroundColor);
                if (r.link) w.member("link", *r.link);
                w.endObject();
            }
            w.endArray();
        }
    }
    if (auto* control = viewAs<Control>(v, kind.control)) {
        w.member("enabled", control->isEnabled());
        if (control->isSelected()) w.member("selected", true);
    }
    if (auto* button = viewAs<Button>(v, kind.button)) {
        w.member("title", button->currentTitle());
        if (auto img = button->currentImage()) writeImage(w.key("image"), img);
        if (auto col = button->titleColorForState(button->state())) writeColor(w.key("titleColor"), col);
        if (auto styled = button->currentAttributedTitle()) {
            w.key("titleRuns").beginArray();
            for (const auto& r : styled->runs()) {
                w.beginObject().member("text", r.text);
                if (r.font) writeFont(w.key("font"), *r.font);
                if (r.foregroundColor) writeColor(w.key("color"), r.foregroundColor);
                if (r.backgroundColor) writeColor(w.key("background"), r.backgroundColor);
                if (r.backgroundCornerRadius > 0) w.member("cornerRadius", r.backgroundCornerRadius);
                if (r.underline) {
                    w.member("underline", r.underlinePattern == UnderlinePattern::Dot ? "dotted" : "solid");
                    if (r.underlineColor) writeColor(w.key("underlineColor"), r.underlineColor);
                }
                w.endObject();
            }
            w.endArray();
        }
        if (button->menu()) writeMenu(w.key("menu"), *button->menu(), 0);
        // A filled button draws its text on a ground of its own: the
        // configuration's colour, else the button's tint.
        if (const auto& configuration = button->configuration();
            configuration && configuration->style == ButtonConfigurationStyle::Filled) {
            const auto& insets = configuration->contentInsets;
            auto ground = configuration->baseBackgroundColor ? configuration->baseBackgroundColor : v.ownTintColor();
            w.key("filled").beginObject();
            writeColor(w.key("background"), ground);
            if (configuration->baseForegroundColor) writeColor(w.key("foreground"), configuration->baseForegroundColor);
            w.member("cornerRadius", configuration->cornerRadius);
            w.member("insets", std::vector<double>{insets.top, insets.left, insets.bottom, insets.right});
            w.endObject();
        }
        if (auto* file = viewAs<FileInputView>(v, kind.file)) {
            w.member("accept", file->acceptedTypes());
            if (file->takesUploads()) {
                w.member("upload", true);
                w.member("maxBytes", static_cast<std::uint64_t>(file->maximumBytes()));
            }
        }
    } else if (auto* field = viewAs<TextField>(v, kind.field)) {
        w.member("text", field->displayText());
        w.member("placeholder", field->placeholder());
        w.member("secure", field->isSecureTextEntry());
        writeFont(w.key("font"), field->font());
        if (field->isEditing()) w.member("editing", true);
    } else if (auto* sw = viewAs<Switch>(v, kind.sw)) {
        w.member("on", sw->isOn());
    } else if (auto* seg = viewAs<SegmentedControl>(v, kind.seg)) {
        w.key("segments").beginArray();
        for (int i = 0; i < seg->numberOfSegments(); ++i) {
            w.beginObject().member("title", seg->titleForSegment(i).value_or("")).member("enabled", seg->isEnabledForSegment(i));
            if (auto img = seg->imageForSegment(i)) writeImage(w.key("image"), img);
            w.endObject();
        }
        w.endArray();
        w.member("selectedSegment", seg->selectedSegmentIndex());
    } else if (auto* slider = viewAs<Slider>(v, kind.slider)) {
        w.member("value", slider->value());
        w.member("min", slider->minimumValue());
        w.member("max", slider->maximumValue());
    } else if (auto* page = viewAs<PageControl>(v, kind.page)) {
        w.member("pages", page->numberOfPages());
        w.member("currentPage", page->currentPage());
    } else if (auto* refresh = viewAs<RefreshControl>(v, kind.refresh)) {
        w.member("refreshing", refresh->isRefreshing());
    }
    if (auto* search = viewAs<SearchBar>(v, kind.search)) {
        if (search->showsCancelButton()) w.member("showsCancel", true);
        if (search->showsScopeBar() && !search->scopeButtonTitles().empty()) {
            w.member("scopes", search->scopeButtonTitles());
            w.member("selectedScope", search->selectedScopeButtonIndex());
        }
    }
    if (auto* tv = viewAs<TextView>(v, kind.tv)) {
        w.member("text", tv->text());
        w.member("editable", tv->isEditable());
        if (tv->isFirstResponder()) w.member("editing", true);
    } else if (auto* iv = viewAs<ImageView>(v, kind.iv)) {
        if (iv->image()) writeImage(w.key("image"), iv->image());
    } else if (auto* pv = viewAs<ProgressView>(v, kind.pv)) {
        w.member("progress", pv->progress());
    } else if (auto* ai = viewAs<ActivityIndicatorView>(v, kind.ai)) {
        w.member("animating", ai->isAnimating());
    } else if (auto* stack = viewAs<StackView>(v, kind.stack)) {
        w.member("axis", stack->axis() == LayoutAxis::Horizontal ? "horizontal" : "vertical");
        w.member("spacing", stack->spacing());
        // Fill, the default, is left out: the page's own layout of a stack.
        if (const char* alignment = stackAlignmentName(stack->alignment())) w.member("alignment", alignment);
        if (const char* distribution = stackDistributionName(stack->distribution()))
            w.member("distribution", distribution);
    } else if (auto* bar = viewAs<NavigationBar>(v, kind.bar)) {
        w.member("title", bar->displayedTitle());
        std::string back = bar->backButtonTitle();
        if (!back.empty()) w.member("back", back);
        if (auto* item = bar->topItem()) {
            writeNavigationBarItems(w.key("left"), item->leftBarButtonItems(), *bar, id + ".left", c);
            writeNavigationBarItems(w.key("right"), item->rightBarButtonItems(), *bar, id + ".right", c);
            if (item->prompt()) w.member("prompt", *item->prompt());
            if (item->titleView() && heldByBar(*item->titleView(), *bar))
                writeView(*item->titleView(), id + ".title", c, w.key("titleView"));
        }
        if (bar->barTintColor()) writeColor(w.key("barTint"), bar->barTintColor());
    } else if (auto* toolbar = viewAs<Toolbar>(v, kind.toolbar)) {
        writeBarItems(w.key("items"), toolbar->items());
    } else if (auto* tabs = viewAs<TabBar>(v, kind.tabs)) {
        w.key("items").beginArray();
        auto selected = tabs->selectedItem();
        for (auto& item : tabs->items()) {
            w.beginObject().member("title", item->title()).member("tag", item->tag()).member("selected", item == selected);
            if (item->image()) writeImage(w.key("image"), item->image());
            if (item->badgeValue()) w.member("badge", *item->badgeValue());
            if (item->badgeColor()) writeColor(w.key("badgeColor"), item->badgeColor());
            w.endObject();
        }
        w.endArray();
        // On a narrow window the page shows the first tabs and lists the rest under this tab.
        w.member("moreTitle", base::localized("More"));
        if (tabs->barTintColor()) writeColor(w.key("barTint"), tabs->barTintColor());
        if (tabs->unselectedItemTintColor()) writeColor(w.key("unselectedTint"), tabs->unselectedItemTintColor());
        if (auto* controller = tabs->tabBarController(); controller && controller->hasTabObjects())
            writeSidebar(w.key("sidebar"), *controller);
    } else if (auto* cell = viewAs<TableViewCell>(v, kind.cell)) {
        w.member("accessory", accessoryName(cell->accessoryType()));
        if (cell->isSelected()) w.member("selected", true);
    } else if (auto* item = viewAs<CollectionViewCell>(v, kind.item)) {
        if (item->isSelected()) w.member("selected", true);
    } else if (auto* scroll = viewAs<ScrollView>(v, kind.scroll)) {
        w.key("contentOffset").beginArray().value(scroll->contentOffset().x).value(scroll->contentOffset().y).endArray();
        if (scroll->isPagingEnabled()) w.member("paging", true);
    } else if (auto* web = viewAs<WebFrameView>(v, kind.web)) {
        w.key("document").beginObject().member("src", web->source()).member("load", web->loadGeneration());
        if (!web->scriptsAllowed()) w.member("scripts", false);
        w.endObject();
    } else if (auto* pdf = viewAs<PDFDocumentView>(v, kind.pdf)) {
        w.key("pdf")
            .beginObject()
            .member("src", pdf->source())
            .member("page", pdf->pageIndex())
            .member("zoom", pdf->zoom())
            .member("search", pdf->searchText());
        if (pdf->error()) w.member("error", *pdf->error());
        if (pdf->colorsInverted()) w.member("invert", true);
        if (pdf->fitsPage()) w.member("fit", true);
        if (pdf->layout() == PDFDocumentView::Layout::HorizontalStrip) w.member("layout", "strip");
        else if (pdf->layout() == PDFDocumentView::Layout::Thumbnails) w.member("layout", "thumbnails");
        if (!pdf->pageRotations().empty()) {
            w.key("rotations").beginObject();
            for (auto& [page, degrees] : pdf->pageRotations()) w.member(std::to_string(page), degrees);
            w.endObject();
        }
        w.endObject();
    }
}

// The path id of the next part of `id`, none when views go by their stable ids.
std::string pathOf(const Writing& c, const std::string& id, const std::string& suffix) {
    return c.vid ? std::string() : id + suffix;
}

void writeTable(TableView& table, const std::string& id, JSONWriter& w, Writing& c, const KeepFn* keep) {
    table.visibleCells();
    w.member("style", table.style() == TableViewStyle::Plain ? "plain" : "grouped");
    if (table.isEditing()) {
        w.member("editing", true);
        if (table.allowsMultipleSelectionDuringEditing()) w.member("multipleSelection", true);
    } else if (table.allowsMultipleSelection()) {
        w.member("multipleSelection", true);
    }
    if (auto& header = table.tableHeaderView()) writeView(*header, id + ".th", c, w.key("tableHeader"));
    if (auto& footer = table.tableFooterView()) writeView(*footer, id + ".tf", c, w.key("tableFooter"));
    // The sections of the window of sections, each with its count of rows;
    // the rows themselves only for the window of rows the table has built.
    // When sections lie outside that window, the row counts of all of them
    // and a header's height let a drawer keep room for the ones not sent.
    w.key("sections").beginArray();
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
        w.beginObject().member("section", s).member("rowCount", count);
        if (auto h = table.titleForHeaderInSection(s)) w.member("header", *h);
        if (auto f = table.titleForFooterInSection(s)) w.member("footer", *f);
        if (!inWindow) {
            w.key("rows").beginArray().endArray().endObject();
            continue;
        }
        if (auto hv = table.headerViewForSection(s)) writeView(*hv, id + ".h" + std::to_string(s), c, w.key("headerView"));
        w.member("firstRow", from);
        w.key("rows").beginArray();
        for (int r = int(from); r < to; ++r)
            if (auto cell = table.cellForRowAtIndexPath({s, r})) {
                if (c.vid && keep && !table.isEditing() && (*keep)(*cell)) {
                    writeKept(*cell, c, w);
                    continue;
                }
                RowEdit edit{"none", false};
                if (table.isEditing()) {
                    auto style = table.editingStyleForRow({s, r});
                    edit.style = style == TableViewCellEditingStyle::Delete   ? "delete"
                                 : style == TableViewCellEditingStyle::Insert ? "insert"
                                                                              : "none";
                    edit.move = table.canMoveRow({s, r});
                }
                writeView(*cell, pathOf(c, id, ".s" + std::to_string(s) + "r" + std::to_string(r)), c, w, keep, nullptr,
                          table.isEditing() ? &edit : nullptr);
            }
        w.endArray().endObject();
    }
    w.endArray();
    // The data source sets the background (an empty list's message) while
    // it answers for its sections, so it is written after them.
    if (auto& background = table.backgroundView()) writeView(*background, id + ".bg", c, w.key("backgroundView"));
    if (table.isTruncated()) w.member("truncated", true);
    w.key("window").beginArray().value(first).value(table.shownRowCount()).endArray();
    w.member("rowHeight", table.rowHeight());
    if (firstSection > 0 || endSection < sectionCount) {
        w.key("sectionWindow").beginArray().value(firstSection).value(table.shownSectionCount()).endArray();
        w.key("sectionRows").beginArray();
        for (int s = 0; s < sectionCount; ++s) w.value(table.numberOfRowsInSection(s));
        w.endArray();
        w.member("sectionHeaderHeight", table.heightForHeaderInSection(int(firstSection)));
    }
}

void writeCollection(CollectionView& collection, const std::string& id, JSONWriter& w, Writing& c, const KeepFn* keep) {
    collection.visibleCells();
    if (auto& layout = collection.collectionViewLayout()) {
        w.key("layout").beginObject().member("type", layout->typeName());
        if (auto* flow = dynamic_cast<CollectionViewFlowLayout*>(layout.get())) {
            w.key("itemSize").beginArray().value(flow->itemSize().width).value(flow->itemSize().height).endArray();
            w.member("direction",
                     flow->scrollDirection() == CollectionViewScrollDirection::Vertical ? "vertical" : "horizontal");
        } else if (auto* grid = dynamic_cast<CollectionViewGridLayout*>(layout.get())) {
            auto shape = grid->shape(collection.frame().width());
            w.member("columns", shape.columns);
            w.key("itemSize").beginArray().value(shape.item.width).value(shape.item.height).endArray();
            w.member("minimumItemWidth", grid->minimumItemWidth());
            w.member("minimumColumns", grid->minimumColumns());
            w.member("spacing", grid->spacing());
            w.member("inset", grid->sideInset());
        }
        w.endObject();
    }
    if (collection.allowsMultipleSelection()) w.member("multipleSelection", true);
    // Every section with its count of items; the items themselves only for
    // the window of items the collection has built.
    w.key("sections").beginArray();
    const long first = collection.firstShownItem(), end = first + collection.shownItemCount();
    long start = 0;
    for (int s = 0; s < collection.numberOfSections(); ++s) {
        const int count = collection.numberOfItemsInSection(s);
        const bool inWindow = count > 0 ? start < end && start + count > first : start >= first && start <= end;
        const long from = std::max(0L, first - start), to = std::min<long>(count, end - start);
        start += count;
        w.beginObject().member("section", s).member("itemCount", count);
        const std::string sid = c.vid ? std::string() : id + ".s" + std::to_string(s);
        if (inWindow) {
            if (auto h = collection.supplementaryViewForElementKind(CollectionView::kElementKindSectionHeader, {s, 0}))
                writeView(*h, sid + "h", c, w.key("header"));
            w.member("firstItem", from);
        }
        // The collection builds the items before the footer, and the node has
        // always named the footer before the items: the items are put aside
        // while the footer is written.
        std::string& items = c.scratchAt(c.depth);
        items.clear();
        JSONWriter list(items);
        list.beginArray();
        if (inWindow) {
            for (int i = int(from); i < to; ++i)
                if (auto cell = collection.cellForItemAtIndexPath(IndexPath::forItem(i, s))) {
                    const bool movable = collection.canMoveItem(IndexPath::forItem(i, s));
                    if (c.vid && keep && !movable && (*keep)(*cell)) {
                        writeKept(*cell, c, list);
                        continue;
                    }
                    const RowEdit edit{"none", true};
                    writeView(*cell, c.vid ? sid : sid + "i" + std::to_string(i), c, list, keep, nullptr,
                              movable ? &edit : nullptr);
                }
            if (auto f = collection.supplementaryViewForElementKind(CollectionView::kElementKindSectionFooter, {s, 0}))
                writeView(*f, sid + "f", c, w.key("footer"));
        }
        list.endArray();
        w.key("items").raw(items).endObject();
    }
    w.endArray();
    if (collection.isTruncated()) w.member("truncated", true);
    w.key("window").beginArray().value(first).value(collection.shownItemCount()).endArray();
}

void writeNode(View& v, const std::string& pathId, std::uint64_t vid, Writing& c, JSONWriter& w, const KeepFn* keep,
               const WindowPart* windowPart, const RowEdit* edit) {
    // With stable ids the path ids are left out: a front end goes by "vid"
    // alone, and the paths of a long window of items cost as much to build
    // as the rest of their nodes.
    const std::string& id = pathId;
    w.beginObject();
    if (c.vid) {
        w.member("type", v.typeName());
        w.member("vid", vid);
    } else {
        w.member("id", id);
        w.member("type", v.typeName());
    }
    writeRect(w.key("frame"), v.frame());
    if (v.isHidden()) w.member("hidden", true);
    if (v.coversWindow()) w.member("coversWindow", true);
    if (v.alpha() < 1) w.member("alpha", v.alpha());
    if (!v.accessibilityIdentifier().empty()) w.member("identifier", v.accessibilityIdentifier());
    if (!v.accessibilityLabel().empty()) w.member("accessibilityLabel", v.accessibilityLabel());
    if (v.tag()) w.member("tag", v.tag());
    if (v.backgroundColor()) writeColor(w.key("backgroundColor"), v.backgroundColor());
    if (v.ownTintColor()) writeColor(w.key("tintColor"), v.ownTintColor());
    if (v.cornerRadius() > 0) w.member("cornerRadius", v.cornerRadius());
    if (v.borderWidth() > 0) {
        w.member("borderWidth", v.borderWidth());
        if (v.borderColor()) writeColor(w.key("borderColor"), v.borderColor());
    }
    if (!v.isUserInteractionEnabled()) w.member("interaction", false);
    if (answersTap(v)) w.member("tappable", true);
    if (auto* vc = v.owningViewController()) writeController(w.key("controller"), *vc, c.vid);
    writeTypeSpecific(v, id, w, c);
    const ViewKinds& kind = kindsOf(v);
    if (auto* table = viewAs<TableView>(v, kind.table)) {
        writeTable(*table, id, w, c, keep);
    } else if (auto* collection = viewAs<CollectionView>(v, kind.collection)) {
        writeCollection(*collection, id, w, c, keep);
    } else if (viewAs<NavigationBar>(v, kind.bar)) {
        // A bar's own views are its items' and its title's, written with them.
    } else {
        // A copy: drawing a view may change what its parent holds.
        std::vector<std::shared_ptr<View>>& subviews = c.heldAt(c.depth);
        if (kind.stack)
            subviews = TreeSerializer::drawnSubviews(v);
        else
            subviews.assign(v.subviews().begin(), v.subviews().end());
        const bool overlaid = windowPart && windowPart->overlay;
        // The other window's own node is never sent; its views stand in the window's place.
        const auto writeOverlay = [&](JSONWriter& into) {
            (*c.vid)(*windowPart->overlay);
            const std::vector<std::shared_ptr<View>> above(windowPart->overlay->subviews());
            for (auto& sub : above) writeView(*sub, std::string(), c, into, keep);
            return !above.empty();
        };
        if (!subviews.empty()) {
            w.key("children").beginArray();
            size_t i = 0;
            for (auto& sub : subviews) {
                // With stable ids no path is written, so none is built.
                writeView(*sub, c.vid ? std::string() : id + "." + std::to_string(i), c, w, keep);
                ++i;
            }
            if (overlaid) writeOverlay(w);
            w.endArray();
        }
        if (windowPart) {
            Window& window = windowPart->window;
            w.member("level", window.windowLevel());
            w.member("key", window.isKeyWindow());
            TraitCollection t = window.traitCollection();
            w.key("traits")
                .beginObject()
                .member("horizontal", t.horizontalSizeClass == SizeClass::Compact ? "compact" : "regular")
                .member("vertical", t.verticalSizeClass == SizeClass::Compact ? "compact" : "regular")
                .member("style", t.userInterfaceStyle == UserInterfaceStyle::Dark ? "dark" : "light")
                .endObject();
            if (overlaid && subviews.empty()) {
                // A window with no views of its own takes the other's after what it says of itself.
                std::string& above = c.scratchAt(c.depth);
                above.clear();
                JSONWriter list(above);
                list.beginArray();
                const bool any = writeOverlay(list);
                list.endArray();
                if (any) w.key("children").raw(above);
            }
        }
        subviews.clear();
    }
    if (edit) {
        w.key("edit").beginObject().member("style", edit->style);
        if (edit->move) w.member("move", true);
        w.endObject();
    }
    w.endObject();
}

void writeView(View& v, const std::string& pathId, Writing& c, JSONWriter& at, const KeepFn* keep,
               const WindowPart* windowPart, const RowEdit* edit) {
    const std::uint64_t vid = c.vid ? (*c.vid)(v) : 0;
    ++c.depth;
    if (!c.flat) {
        writeNode(v, pathId, vid, c, at, keep, windowPart, edit);
        --c.depth;
        return;
    }
    at.value(vid);
    const std::uint64_t parent = c.parent;
    const ViewKinds& kind = kindsOf(v);
    // A button's menu can change inside without a notice, as can a
    // configuration, which no setter counts.
    const auto* button = viewAs<Button>(v, kind.button);
    if (c.unchanged && c.depth > 1 && !edit && !v.owningViewController() && kind.stateCounted &&
        !(button && (button->menu() || button->configuration())) && (*c.unchanged)(v, vid)) {
        if (c.steady && (*c.steady)(v, vid)) {
            // In its place among the unchanged too, so that a look that
            // passes over what the last one walked finds the same order.
            c.flat->unchanged.emplace_back(vid, parent);
            c.flat->unchangedDigests.push_back(0);
            c.flat->steady.emplace_back(vid, parent);
            --c.depth;
            return;
        }
        c.flat->unchanged.emplace_back(vid, parent);
        if (c.steady) c.flat->unchangedDigests.push_back(c.heldByUnchanged ? 0 : TreeSerializer::subtreeDigest(v));
        // What it holds may have changed all the same.
        if (!v.subviews().empty()) {
            std::vector<std::shared_ptr<View>>& subviews = c.heldAt(c.depth);
            subviews.assign(v.subviews().begin(), v.subviews().end());
            std::string& ids = c.scratchAt(c.depth);
            ids.clear();
            JSONWriter list(ids);
            list.beginArray();
            c.parent = vid;
            const bool held = c.heldByUnchanged;
            c.heldByUnchanged = true;
            for (auto& sub : subviews) writeView(*sub, std::string(), c, list, keep);
            c.heldByUnchanged = held;
            subviews.clear();
            c.parent = parent;
        }
        --c.depth;
        return;
    }
    // Before the writing: a change the writing makes (a collection building
    // its items) is then news to the next one.
    const std::uint64_t changeCount = v.changeCount();
    const std::uint32_t uncounted = TreeSerializer::uncountedState(v);
    std::string& text = c.textAt(c.depth);
    text.clear();
    JSONWriter own(text);
    c.parent = vid;
    const bool held = c.heldByUnchanged;
    c.heldByUnchanged = false;
    writeNode(v, pathId, vid, c, own, keep, windowPart, edit);
    c.heldByUnchanged = held;
    c.parent = parent;
    --c.depth;
    auto& flat = *c.flat;
    flat.nodes.push_back({vid, parent, flat.text.size(), text.size(), changeCount, uncounted});
    flat.text += text;
}

} // namespace

std::uint32_t TreeSerializer::uncountedState(View& view) {
    std::uint32_t state = answersTap(view) ? 1 : 0;
    if (auto* control = viewAs<Control>(view, kindsOf(view).control)) state |= std::uint32_t(control->state()) << 1;
    if (auto* button = viewAs<Button>(view, kindsOf(view).button); button && button->configuration()) state |= 1u << 8;
    return state;
}

std::uint64_t TreeSerializer::subtreeDigest(View& view) {
    std::uint64_t digest = 0xcbf29ce484222325ull;
    const auto mix = [&](std::uint64_t value) {
        digest ^= value + 0x9e3779b97f4a7c15ull + (digest << 6) + (digest >> 2);
        digest *= 0x100000001b3ull;
    };
    // What uncountedState reads, read more directly: each recogniser as
    // itself and what answersTap asks of it.
    const auto visit = [&](View& v, const auto& self) -> void {
        mix(reinterpret_cast<std::uintptr_t>(&v));
        mix(v.changeCount());
        const ViewKinds& kind = kindsOf(v);
        std::uint64_t state = v.owningViewController() ? 1 : 0;
        if (auto* control = viewAs<Control>(v, kind.control)) state |= std::uint64_t(control->state()) << 1;
        if (auto* button = viewAs<Button>(v, kind.button); button && button->configuration()) state |= 1u << 12;
        mix(state);
        for (const auto& g : v.gestureRecognizers()) {
            mix(reinterpret_cast<std::uintptr_t>(g.get()));
            const auto* tap = dynamic_cast<const TapGestureRecognizer*>(g.get());
            mix(std::uint64_t(g->isEnabled()) | std::uint64_t(g->numberOfTouchesRequired()) << 1 |
                std::uint64_t(tap ? tap->numberOfTapsRequired() : 0) << 20);
        }
        mix(v.subviews().size());
        for (const auto& sub : v.subviews()) self(*sub, self);
    };
    visit(view, visit);
    return digest | 1;
}

std::vector<std::shared_ptr<View>> TreeSerializer::drawnSubviews(View& view) {
    auto* stack = dynamic_cast<StackView*>(&view);
    if (!stack) return view.subviews();
    // A stack's arranged views in their arranged order, whatever order they
    // became subviews in; then the views it holds without arranging them,
    // in their own order.
    std::vector<std::shared_ptr<View>> out = stack->arrangedSubviews();
    const size_t arranged = out.size();
    for (const auto& sub : view.subviews())
        if (std::find(out.begin(), out.begin() + long(arranged), sub) == out.begin() + long(arranged))
            out.push_back(sub);
    return out;
}

std::string TreeSerializer::menuText(const Menu& menu) {
    std::string text;
    JSONWriter w(text);
    writeMenu(w, menu, 0);
    return text;
}

nlohmann::ordered_json TreeSerializer::menuJson(const Menu& menu, int depth) {
    std::string text;
    JSONWriter w(text);
    writeMenu(w, menu, depth);
    return json::parse(text);
}

std::uint64_t TreeSerializer::windowNodes(Window& window, const ViewIdFn& viewId, FlatTree& into, Window* overlay,
                                          const UnchangedFn* unchanged, const UnchangedFn* steady) {
    Writing c{&viewId, &into};
    c.unchanged = unchanged;
    c.steady = unchanged ? steady : nullptr;
    std::string root;
    JSONWriter at(root);
    const WindowPart part{window, overlay};
    writeView(window, std::string(), c, at, nullptr, &part);
    return into.nodes.empty() ? 0 : into.nodes.back().id;
}

void TreeSerializer::subtreeNodes(View& view, const ViewIdFn& viewId, FlatTree& into, std::uint64_t parent,
                                  const KeepFn* keep, const UnchangedFn* unchanged) {
    Writing c{&viewId, &into};
    c.parent = parent;
    c.unchanged = unchanged;
    std::string root;
    JSONWriter at(root);
    writeView(view, std::string(), c, at, keep);
}

nlohmann::ordered_json TreeSerializer::windowJson(Window& window, const std::function<std::uint64_t(View&)>* viewId) {
    Writing c{viewId, nullptr};
    std::string text;
    JSONWriter w(text);
    const WindowPart part{window};
    writeView(window, "0", c, w, nullptr, &part);
    return json::parse(text);
}

nlohmann::ordered_json TreeSerializer::subtreeJson(View& view, const std::function<std::uint64_t(View&)>* viewId,
                                                   const std::function<bool(View&)>* keep) {
    Writing c{viewId, nullptr};
    std::string text;
    JSONWriter w(text);
    writeView(view, "0", c, w, keep);
    return json::parse(text);
}

std::string TreeSerializer::serializeWindow(Window& window, int indent) {
    if (indent >= 0) return windowJson(window, nullptr).dump(indent);
    Writing c;
    std::string text;
    JSONWriter w(text);
    const WindowPart part{window};
    writeView(window, "0", c, w, nullptr, &part);
    return text;
}

std::string TreeSerializer::serializeKeyWindow(int indent) {
    auto w = Application::shared().keyWindow();
    return w ? serializeWindow(*w, indent) : "null";
}

} // namespace ui
