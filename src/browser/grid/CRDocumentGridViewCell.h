#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "browser/grid/CRDocumentCellState.h"
#include "core/services/CRContainerPaths.h"
#include "store/ObjectID.h"
#include "ui/CollectionViewCell.h"
#include "ui/IndexPath.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class Button;
class ImageView;
class Label;
class ProgressView;
} // namespace ui

namespace corvane {

class CRThemeManager;

class CRDocumentSearchHits;
class CRDocumentGridViewCell;
class CRDocumentTileUpdates;

class CRDocumentViewGridCellDelegate;
class CRPreferences;
class Document;

// What a tile or a row reads besides its document: the settings, the context
// its document lives in, and whether the confirmation module is on.
struct CRDocumentCellEnvironment {
    CRPreferences* preferences = nullptr;
    std::weak_ptr<store::ManagedObjectContext> context;
    bool confirmationModuleEnabled = true;
    // While the list shows what a full-text search found: its text, and
    // where the rows learn the place and words of each document's first hit.
    std::string fullTextSearchText;
    std::shared_ptr<CRDocumentSearchHits> searchHits;
    // Where tiles filled together update together (none: each on its own).
    std::shared_ptr<CRDocumentTileUpdates> tileUpdates;
    // The container's folders, where a search hit's document has its files.
    CRContainerPaths paths;
    // The app's themes, whose current one colours the tiles and rows (none:
    // the platform's colours).
    std::shared_ptr<CRThemeManager> themeManager;
};

// What every tile of an update pass reads of the settings: read once for the
// pass, as each read looks at the defaults file again.
struct CRDocumentTileSettings {
    CRDocumentMarkSettings marks;
    std::string confirmTitle;

    static CRDocumentTileSettings read(const CRPreferences* preferences);
};

// The content updates of the grid's tiles, on the main thread. Tiles filled
// in one turn (a window of them, as the page scrolls) are due at the same
// moment, 0.1 s later, and update in one pass that reads the settings once
// for all of them. The pass holds its tiles weakly: a tile gone meanwhile is
// skipped.
class CRDocumentTileUpdates : public std::enable_shared_from_this<CRDocumentTileUpdates> {
public:
    void schedule(const std::shared_ptr<CRDocumentGridViewCell>& tile, std::chrono::milliseconds delay);

private:
    struct Pass {
        std::vector<std::weak_ptr<CRDocumentGridViewCell>> tiles;
    };
    static void run(const Pass& pass);

    // The pass that tiles scheduled in this turn join; closed at the turn's end.
    std::shared_ptr<Pass> m_open;
    base::SequenceChecker m_sequence{"CRDocumentTileUpdates"};
};

// The tile of one document in the grid: icon with its "new" badge, the
// favourite mark, the title, the confirm and info buttons, the download ring
// and the priority strip. The grid fills its document, title and icon; the
// tile reads its document's state 0.1 s after every configuration, never
// inside one, and looks the document up again then, so a document deleted
// in between leaves the tile as it was. An update that finds what the tile
// last drew from (the same state, theme and height) leaves its views alone:
// a window of reused tiles then tells the screen of nothing new.
class CRDocumentGridViewCell : public ui::CollectionViewCell {
public:
    static constexpr const char* kReuseIdentifier = "CRDocumentGridViewCell";
    static constexpr double kContentUpdateDelay = 0.1;

    explicit CRDocumentGridViewCell(std::string reuseIdentifier = kReuseIdentifier);
    const char* typeName() const override { return "CRDocumentGridViewCell"; }

    void configure(Document& document, ui::IndexPath indexPath, std::weak_ptr<CRDocumentViewGridCellDelegate> delegate,
                   const CRDocumentCellEnvironment& environment);
    // The state of the document as the tile shows it now; with the
    // settings an update pass read for all its tiles.
    void updateContent();
    void updateContent(const CRDocumentTileSettings& settings);
    // Tells the delegate, when the tile has a document and a place.
    void confirmButtonAction();
    void infoButtonAction();
    void longPress();
    // The documents synchronise module's progress of the item it transfers.
    void setItemProgress(double progress);

    ui::Label& titleLabel() { return *m_title; }
    ui::ImageView& iconImageView() { return *m_icon; }
    ui::ImageView& iconBadgeImageView() { return *m_badge; }
    ui::ImageView& favoriteImageView() { return *m_favorite; }
    ui::Button& confirmButton() { return *m_confirm; }
    ui::Button& infoButton() { return *m_info; }
    ui::ProgressView& downloadProgressView() { return *m_progress; }
    ui::View& borderLayer() { return *m_border; }
    std::optional<ui::IndexPath> indexPath() const { return m_indexPath; }
    const std::optional<store::ObjectID>& documentID() const { return m_documentID; }

private:
    friend class CRDocumentTileUpdates;
    // What the look of a content update follows, besides the title and icon.
    struct DrawnFrom {
        bool hasDocument = false;
        CRDocumentCellState state;
        const void* theme = nullptr;
        double height = 0;
        std::string confirmTitle;
        bool confirmationModuleEnabled = true;
        bool operator==(const DrawnFrom&) const = default;
    };

    Document* resolveDocument() const;
    void scheduleContentUpdate();

    std::shared_ptr<ui::Label> m_title;
    std::shared_ptr<ui::ImageView> m_icon, m_badge, m_favorite;
    std::shared_ptr<ui::Button> m_confirm, m_info;
    std::shared_ptr<ui::ProgressView> m_progress;
    std::shared_ptr<ui::View> m_border;
    std::optional<store::ObjectID> m_documentID;
    std::optional<ui::IndexPath> m_indexPath;
    std::weak_ptr<CRDocumentViewGridCellDelegate> m_delegate;
    CRDocumentCellEnvironment m_environment;
    base::ObserverToken m_themeObserver;
    std::optional<DrawnFrom> m_drawnFrom;
};

} // namespace corvane
