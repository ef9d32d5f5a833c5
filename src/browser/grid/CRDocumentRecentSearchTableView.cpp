/*
 * Shows the recent search terms as a short list that does not scroll and hands a tapped term to
 * the delegate. The terms go from the store through a snapshot into the data source, with the term
 * itself as item identifier, and from there into the cells' labels. Loading builds the collection
 * view and then the data source on it; appearing builds the data source anew. The list and its
 * cells listen separately for a change of colour scheme and repaint from the same theme manager.
 */
#include "browser/grid/CRDocumentRecentSearchTableView.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/NotificationCenter.h"
#include "documents/index/CRRecentSearches.h"
#include "ui/CollectionView.h"
#include "ui/CollectionViewListLayout.h"
#include "ui/DiffableDataSource.h"
#include "ui/DiffableDataSourceSnapshot.h"
#include "ui/Font.h"
#include "ui/ImageView.h"
#include "ui/Label.h"

namespace corvane {

namespace {

// Gives no colour without a manager, without a current theme, or when the theme has none by that
// name.
std::optional<ui::Color> themeColor(const CRThemeManager* themes, const char* name) {
    if (!themes) return std::nullopt;
    auto theme = themes->currentTheme();
    return theme ? theme->colorForName(name) : std::nullopt;
}

} // namespace

// Compares the current theme with the day theme itself, so whatever other theme is current gets
// the dark colour; without a manager the day colour applies. List and cells both ask here, so
// their backgrounds match.
ui::Color CRDocumentRecentSearchTableView::recentSearchBackgroundColor(const CRThemeManager* themes) {
    bool day = true;
    if (themes) day = themes->currentTheme() == themes->dayTheme();
    return day ? ui::Color::rgb(0xD4 / 255.0, 0xD9 / 255.0, 0xDC / 255.0)
               : ui::Color::rgb(0x30 / 255.0, 0x35 / 255.0, 0x42 / 255.0);
}

// ---- cell

CRDocumentRecentSearchTableViewCell::CRDocumentRecentSearchTableViewCell(std::shared_ptr<CRThemeManager> themeManager)
    : ui::CollectionViewCell(kReuseIdentifier), m_titleLabel(std::make_shared<ui::Label>()),
      m_iconImageView(std::make_shared<ui::ImageView>(ui::Image::systemNamed("clock"))),
      m_themeManager(std::move(themeManager)) {
    // The clock sits in the middle of a 43 point row: 14.5 above, 14 of its own, 14.5 below.
    m_iconImageView->setFrame(ui::Rect(16, 14.5, 14, 14));
    m_titleLabel->setFont(ui::Font::systemFont(15));
    // The page lays a row out as a list row by these: the clock, then the term beside it.
    m_iconImageView->setAccessibilityIdentifier("recentSearch.icon");
    m_titleLabel->setAccessibilityIdentifier("recentSearch.title");
    contentView().addSubview(m_iconImageView);
    contentView().addSubview(m_titleLabel);
    // Cells live on the main thread with their list; the token ends the
    // observation when the cell goes.
    m_colorSchemeObservation = base::NotificationCenter::defaultCenter().addObserver(
        kColorSchemaChangedNotification, nullptr, nullptr, [this] { applyColors(); });
    // The notification tells only of later changes, so the first colours are set here.
    applyColors();
}

CRDocumentRecentSearchTableViewCell::~CRDocumentRecentSearchTableViewCell() = default;

void CRDocumentRecentSearchTableViewCell::applyColors() {
    const auto text = themeColor(m_themeManager.get(), "textColor");
    m_titleLabel->setTextColor(text);
    m_iconImageView->setTintColor(text);
    contentView().setBackgroundColor(
        CRDocumentRecentSearchTableView::recentSearchBackgroundColor(m_themeManager.get()));
}

// ---- list

CRDocumentRecentSearchTableView::CRDocumentRecentSearchTableView(std::shared_ptr<CRRecentSearches> recentSearches,
                                                                 std::shared_ptr<CRThemeManager> themeManager)
    : m_recentSearches(std::move(recentSearches)), m_themeManager(std::move(themeManager)) {}

CRDocumentRecentSearchTableView::~CRDocumentRecentSearchTableView() = default;

void CRDocumentRecentSearchTableView::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    // The data source is made with the collection view, so this has to run first.
    setUpCollectionView();
    setUpDataSource();
    observeColorScheme();
    applyColors();
}

void CRDocumentRecentSearchTableView::observeColorScheme() {
    // The observer holds the list weakly, so listening does not keep it alive; a change that comes
    // after its end does nothing.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    m_colorSchemeObservation = base::NotificationCenter::defaultCenter().addObserver(
        kColorSchemaChangedNotification, nullptr, nullptr, [weak] {
            auto self = std::static_pointer_cast<CRDocumentRecentSearchTableView>(weak.lock());
            if (self) self->applyColors();
        });
}

void CRDocumentRecentSearchTableView::setUpCollectionView() {
    auto layout = std::make_shared<ui::CollectionViewListLayout>(ui::ListAppearance::Plain);
    m_collectionView = std::make_shared<ui::CollectionView>(view()->bounds(), layout);
    m_collectionView->setDelegate(std::static_pointer_cast<CRDocumentRecentSearchTableView>(shared_from_this()));
    m_collectionView->setScrollEnabled(false);
    m_collectionView->setCornerRadius(8);
    m_collectionView->setAccessibilityIdentifier("recentSearches");
    // The factory holds its own share of the theme manager and not the list, which owns the
    // collection view, so no ownership cycle forms.
    m_collectionView->registerCell(CRDocumentRecentSearchTableViewCell::kReuseIdentifier,
                                   [themes = m_themeManager](const std::string&) {
                                       return std::make_shared<CRDocumentRecentSearchTableViewCell>(themes);
                                   });
    view()->setCornerRadius(8);
    view()->addSubview(m_collectionView);
}

void CRDocumentRecentSearchTableView::setUpDataSource() {
    m_dataSource = ui::DiffableDataSource::make(m_collectionView, [](ui::CollectionView& collection,
                                                                     ui::IndexPath indexPath, const std::string& term) {
        auto cell = collection.dequeueReusableCell(CRDocumentRecentSearchTableViewCell::kReuseIdentifier, indexPath);
        if (auto recent = std::dynamic_pointer_cast<CRDocumentRecentSearchTableViewCell>(cell)) {
            recent->titleLabel()->setText(term);
            recent->applyColors();
        }
        return cell;
    });
    reloadRecentSearches(*m_recentSearches);
}

void CRDocumentRecentSearchTableView::reloadRecentSearches(const CRRecentSearches& store) {
    // Before the view is loaded there is no data source to fill; setUpDataSource calls this once
    // it has made one.
    if (!m_dataSource) return;
    ui::DiffableDataSourceSnapshot snapshot;
    (void)snapshot.appendSections({kSection});
    // With no stored list the section stays empty, and the snapshot is applied all the same.
    if (const auto& shown = store.currentLastSearches()) {
        (void)snapshot.appendItems(*shown, kSection);
    }
    (void)m_dataSource->applySnapshot(std::move(snapshot), false);
}

void CRDocumentRecentSearchTableView::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // The delegate hears first, so changes it makes to the recent searches are in the list built
    // below.
    if (auto d = delegate()) d->recentSearchTableViewWillAppear();
    if (isViewLoaded()) {
        setUpDataSource();
        applyColors();
    }
}

void CRDocumentRecentSearchTableView::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    m_colorSchemeObservation = {};
}

// One row takes 43 and each further row 44: 2 terms give 87, 4 give 175. No terms, or more than 4,
// give 0; leaving early at zero also keeps count - 1 from wrapping around.
double CRDocumentRecentSearchTableView::preferredHeight() const {
    std::size_t count = 0;
    if (m_recentSearches && m_recentSearches->currentLastSearches())
        count = m_recentSearches->currentLastSearches()->size();
    if (count == 0 || count > 4) return 0;
    return 43.0 + 44.0 * static_cast<double>(count - 1);
}

void CRDocumentRecentSearchTableView::collectionViewDidSelectItemAtIndexPath(ui::CollectionView& collection,
                                                                             ui::IndexPath indexPath) {
    std::string term;
    // The term is read back from the row's label; with no cell at that place the delegate gets an
    // empty term.
    if (auto cell = std::dynamic_pointer_cast<CRDocumentRecentSearchTableViewCell>(
            collection.cellForItemAtIndexPath(indexPath))) {
        term = cell->titleLabel()->text();
    }
    if (auto d = delegate()) d->didSelectRecentSearch(term);
    collection.deselectItemAtIndexPath(indexPath, true);
}

void CRDocumentRecentSearchTableView::applyColors() {
    // Until the view is loaded there is nothing to paint; viewDidLoad calls this at its end.
    if (!isViewLoaded()) return;
    const auto background = recentSearchBackgroundColor(m_themeManager.get());
    view()->setBackgroundColor(background);
    if (m_collectionView) m_collectionView->setBackgroundColor(background);
}

} // namespace corvane
