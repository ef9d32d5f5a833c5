#pragma once

#include <memory>
#include <string>

#include "base/ObserverToken.h"
#include "ui/CollectionViewCell.h"
#include "ui/CollectionViewDelegate.h"
#include "ui/Color.h"
#include "ui/ViewController.h"

namespace ui {
class CollectionView;
class DiffableDataSource;
class ImageView;
class Label;
} // namespace ui

namespace corvane {

class CRThemeManager;

class CRRecentSearches;

// What the document grid hears of its recent-searches list.
class CRDocumentRecentSearchTableViewDelegate {
public:
    virtual ~CRDocumentRecentSearchTableViewDelegate() = default;
    virtual void didSelectRecentSearch(const std::string& term) = 0;
    virtual void recentSearchTableViewWillAppear() = 0;
};

// One recent term: a clock icon and the term.
class CRDocumentRecentSearchTableViewCell : public ui::CollectionViewCell {
public:
    static constexpr const char* kReuseIdentifier = "CRDocumentRecentSearchTableViewCell";
    // Coloured by `themeManager`'s current theme (none: the platform's colours).
    explicit CRDocumentRecentSearchTableViewCell(std::shared_ptr<CRThemeManager> themeManager);
    ~CRDocumentRecentSearchTableViewCell() override;

    const std::shared_ptr<ui::Label>& titleLabel() const { return m_titleLabel; }
    const std::shared_ptr<ui::ImageView>& iconImageView() const { return m_iconImageView; }
    void applyColors();

private:
    std::shared_ptr<ui::Label> m_titleLabel;
    std::shared_ptr<ui::ImageView> m_iconImageView;
    std::shared_ptr<CRThemeManager> m_themeManager;
    base::ObserverToken m_colorSchemeObservation;
};

// The list that drops down below the document grid's search field while a
// search is presented: the recent terms the store shows (narrowed by what
// is typed), a tap runs one again. It shows what the store held at its last
// set-up or reload; it does not follow the store by itself and never
// scrolls, so its height is that of the terms shown. Main thread only.
class CRDocumentRecentSearchTableView : public ui::ViewController, public ui::CollectionViewDelegate {
public:
    static constexpr const char* kSection = "main";

    // The store outlives the list (the grid keeps it).
    // Coloured by `themeManager`'s current theme (none: the platform's colours).
    CRDocumentRecentSearchTableView(std::shared_ptr<CRRecentSearches> recentSearches,
                                    std::shared_ptr<CRThemeManager> themeManager);
    ~CRDocumentRecentSearchTableView() override;

    const std::shared_ptr<ui::CollectionView>& collectionView() const { return m_collectionView; }
    std::shared_ptr<CRDocumentRecentSearchTableViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<CRDocumentRecentSearchTableViewDelegate>& d) { m_delegate = d; }
    const std::shared_ptr<CRRecentSearches>& recentSearches() const { return m_recentSearches; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    // Shows the store's current shown list.
    void reloadRecentSearches(const CRRecentSearches& store);
    // 43 points for one term and 44 more for each further, up to four; 0
    // for none (or more than four, which the store never holds).
    double preferredHeight() const;
    void collectionViewDidSelectItemAtIndexPath(ui::CollectionView& view, ui::IndexPath indexPath) override;

    // "D4D9DC" under the day theme (or without themes), "303542" under any other.
    static ui::Color recentSearchBackgroundColor(const CRThemeManager* themes);

private:
    void setUpCollectionView();
    void setUpDataSource();
    void applyColors();
    void observeColorScheme();

    std::shared_ptr<CRRecentSearches> m_recentSearches;
    std::shared_ptr<ui::CollectionView> m_collectionView;
    std::shared_ptr<ui::DiffableDataSource> m_dataSource;
    std::weak_ptr<CRDocumentRecentSearchTableViewDelegate> m_delegate;
    base::ObserverToken m_colorSchemeObservation;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane
