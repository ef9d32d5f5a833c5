/*
 * Shows one document as a tile and reports its taps to a delegate. configure keeps the document's
 * id and sets the name at once; the rest is drawn about 100 ms later by updateContent, which looks
 * the document up again. It collects what the look depends on in a DrawnFrom and stops if that
 * equals what was last drawn. CRDocumentTileUpdates gathers tiles scheduled in the same turn of
 * the main queue into one pass, which shares a timer and the settings read from the preferences.
 */
#include "browser/grid/CRDocumentGridViewCell.h"

#include <algorithm>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/AsciiCase.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "browser/grid/CRDocumentCellState.h"
#include "browser/grid/CRDocumentViewGridCellDelegate.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRPreferences.h"
#include "documents/model/Document.h"
#include "store/ManagedObjectContext.h"
#include "ui/Button.h"
#include "ui/Font.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/LongPressGestureRecognizer.h"
#include "ui/ProgressView.h"

namespace corvane {

namespace {

// The confirm button's title: the operator's text for "confirmButtonTitle",
// looked up in the strings table, in upper case.
std::string confirmButtonTitle(const CRPreferences* preferences) {
    // Stays in use when the preferences, the dictionary or the entry is missing, or when the entry
    // is not a string.
    std::string title = "Confirm";
    if (preferences) {
        if (auto texts = preferences->confirmationTextDictionary()) {
            auto it = texts->find("confirmButtonTitle");
            if (it != texts->end())
                if (const auto* text = it->second.asString()) title = *text;
        }
    }
    // Looked up before the change of case, because the upper-case text would be a different key in
    // the strings table.
    return base::asciiUppercase(base::localized(title));
}

// Setters that leave a view as it is when it already shows the value: a
// setter tells the window of a change even when nothing changed.
void setAlphaOf(ui::View& view, double alpha) {
    if (view.alpha() != alpha) view.setAlpha(alpha);
}

void setHiddenOf(ui::View& view, bool hidden) {
    if (view.isHidden() != hidden) view.setHidden(hidden);
}

void setBackgroundOf(ui::View& view, std::optional<ui::Color> color) {
    if (view.backgroundColor() != color) view.setBackgroundColor(std::move(color));
}

void setImageOf(ui::ImageView& view, std::optional<ui::Image> image) {
    if (view.image() != image) view.setImage(std::move(image));
}

void setTextOf(ui::Label& label, std::string text) {
    if (label.text() != text) label.setText(std::move(text));
}

// A null result means no priority strip; updateContent hides the strip for it.
const char* priorityColorName(std::int32_t priority) {
    switch (priority) {
    case 3: return "libraryHighPriorityColor";
    case 2: return "libraryMediumPriorityColor";
    case 1: return "libraryLowPriorityColor";
    default: return nullptr;
    }
}

} // namespace

CRDocumentGridViewCell::CRDocumentGridViewCell(std::string reuseIdentifier)
    : ui::CollectionViewCell(std::move(reuseIdentifier)) {
    m_icon = std::make_shared<ui::ImageView>(std::nullopt);
    m_icon->setAccessibilityIdentifier("tile.icon");
    m_badge = std::make_shared<ui::ImageView>(ui::Image::named("NewGreen20"));
    m_badge->setAccessibilityIdentifier("tile.new");
    m_badge->setAccessibilityLabel(base::localized("New"));
    m_badge->setHidden(true);
    m_favorite = std::make_shared<ui::ImageView>(std::nullopt);
    m_favorite->setAccessibilityIdentifier("tile.favorite");
    m_favorite->setAccessibilityLabel(base::localized("Favorite"));
    m_favorite->setHidden(true);
    m_title = std::make_shared<ui::Label>();
    m_title->setFont(ui::Font::systemFont(11, ui::FontWeight::Semibold));
    m_title->setTextAlignment(ui::TextAlignment::Center);
    m_title->setNumberOfLines(3);
    m_title->setAccessibilityIdentifier("tile.title");
    m_confirm = std::make_shared<ui::Button>();
    m_confirm->setAccessibilityIdentifier("tile.confirm");
    m_confirm->setHidden(true);
    m_info = std::make_shared<ui::Button>();
    m_info->setImageForState(ui::Image::systemNamed("info.circle"));
    m_info->setAccessibilityIdentifier("tile.info");
    m_info->setAccessibilityLabel(base::localized("Details"));
    m_progress = std::make_shared<ui::ProgressView>();
    m_progress->setAccessibilityIdentifier("tile.progress");
    m_progress->setHidden(true);
    m_border = std::make_shared<ui::View>();
    m_border->setAccessibilityIdentifier("tile.priority");
    m_border->setHidden(true);
    // The strip is added first so that it lies beneath the other views. The element type is
    // spelled out because the pointers have different types, from which none could be deduced.
    for (auto view : std::initializer_list<std::shared_ptr<ui::View>>{m_border, m_icon, m_badge, m_favorite, m_title,
                                                                      m_confirm, m_info, m_progress})
        contentView().addSubview(view);
    setCornerRadius(8);

    // The controls and the recogniser belong to the tile, so their actions
    // never outlive it.
    m_confirm->addAction(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { confirmButtonAction(); });
    m_info->addAction(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { infoButtonAction(); });
    addGestureRecognizer(std::make_shared<ui::LongPressGestureRecognizer>([this](ui::GestureRecognizer& g) {
        // A held press goes through further states; reacting only to the first reports it once.
        if (g.state() == ui::GestureState::Began) longPress();
    }));
}

void CRDocumentGridViewCell::configure(Document& document, ui::IndexPath indexPath,
                                       std::weak_ptr<CRDocumentViewGridCellDelegate> delegate,
                                       const CRDocumentCellEnvironment& environment) {
    // The id is kept rather than a pointer, since the document may be gone from the store by the
    // time the delayed update or a tap needs it.
    m_documentID = document.objectID();
    m_indexPath = indexPath;
    m_delegate = std::move(delegate);
    m_environment = environment;
    // A tile filled with another document keeps its favourite mark's
    // picture: set again, that view would be written out for every tile of
    // each window the grid moves to.
    setImageOf(*m_favorite, CRUtilitiesUI::iconImageWithName(m_environment.themeManager.get(), "favoritesSmallIcon"));
    // Set now, not in the delayed update, so that a reused tile does not show the previous
    // document's name in the meantime.
    setTextOf(*m_title, document.displayName().value_or(""));
    setAccessibilityLabel(document.displayName().value_or(""));
    // Made once and kept when the tile is reused. The weak pointer is to the base view, hence the
    // cast in the block.
    if (!m_themeObserver) {
        std::weak_ptr<ui::View> weak = weak_from_this();
        m_themeObserver = observeColorSchemeChangesRaw([weak] {
            auto self = std::static_pointer_cast<CRDocumentGridViewCell>(weak.lock());
            if (!self) return;
            // The theme's colours may differ under the same theme object.
            self->m_drawnFrom.reset();
            self->scheduleContentUpdate();
        });
    }
    // m_drawnFrom is deliberately kept: the views still show the old document's look, and the
    // update compares against it to set only what differs.
    scheduleContentUpdate();
}

CRDocumentTileSettings CRDocumentTileSettings::read(const CRPreferences* preferences) {
    CRDocumentTileSettings settings;
    // Without preferences the marks keep their defaults and the title is the localised "Confirm".
    if (preferences) settings.marks = CRDocumentCellState::markSettings(*preferences);
    settings.confirmTitle = confirmButtonTitle(preferences);
    return settings;
}

void CRDocumentTileUpdates::schedule(const std::shared_ptr<CRDocumentGridViewCell>& tile,
                                     std::chrono::milliseconds delay) {
    m_sequence.check();
    // The first tile of a turn opens a pass and starts its timer; later ones in that turn only
    // join. The first call's delay therefore holds for the whole pass.
    if (!m_open) {
        auto pass = std::make_shared<Pass>();
        m_open = pass;
        // The pass takes the tiles of this turn only, so none updates sooner
        // after its filling than the delay.
        std::weak_ptr<CRDocumentTileUpdates> weak = weak_from_this();
        // Closes the pass to newcomers once this turn is over. A tile filled 50 ms later opens its
        // own pass and is updated at about 150 ms, not at 100. The comparison keeps this block
        // from closing a pass other than its own.
        base::DispatchQueue::main().async([weak, pass] {
            if (auto self = weak.lock(); self && self->m_open == pass) self->m_open.reset();
        });
        // The timer holds the pass itself and needs nothing else, so the tiles are still updated
        // if this object has gone by then.
        base::DispatchQueue::main().after(delay, [pass] { run(*pass); });
    }
    // A tile scheduled twice in one turn is listed twice; its second update normally finds the
    // same inputs and returns early.
    m_open->tiles.push_back(tile);
}

void CRDocumentTileUpdates::run(const Pass& pass) {
    std::optional<CRDocumentTileSettings> settings;
    const CRPreferences* readFrom = nullptr;
    for (const auto& weak : pass.tiles) {
        auto tile = weak.lock();
        if (!tile) continue;
        const CRPreferences* preferences = tile->m_environment.preferences;
        // The settings are read again only when the preferences differ from the previous tile's:
        // tiles with A, A, B cause two readings. The test of `settings` is needed for a first tile
        // without preferences, whose null pointer would equal the initial readFrom.
        if (!settings || readFrom != preferences) {
            settings = CRDocumentTileSettings::read(preferences);
            readFrom = preferences;
        }
        tile->updateContent(*settings);
    }
}

// Joins the shared pass if the environment offers one; otherwise the tile runs its own timer and
// reads the settings by itself.
void CRDocumentGridViewCell::scheduleContentUpdate() {
    const auto delay = std::chrono::milliseconds(100);
    if (auto updates = m_environment.tileUpdates) {
        updates->schedule(std::static_pointer_cast<CRDocumentGridViewCell>(shared_from_this()), delay);
        return;
    }
    std::weak_ptr<ui::View> weak = weak_from_this();
    base::DispatchQueue::main().after(delay, [weak] {
        if (auto self = std::static_pointer_cast<CRDocumentGridViewCell>(weak.lock())) self->updateContent();
    });
}

// Returns null if the context is gone, no id has been set, the lookup fails or the object is not a
// Document. The pointer is meant for immediate use and is not kept by the tile.
Document* CRDocumentGridViewCell::resolveDocument() const {
    auto context = m_environment.context.lock();
    if (!context || !m_documentID) return nullptr;
    auto object = context->existingObjectWithID(*m_documentID);
    return object.ok() ? dynamic_cast<Document*>(*object) : nullptr;
}

void CRDocumentGridViewCell::updateContent() {
    updateContent(CRDocumentTileSettings::read(m_environment.preferences));
}

void CRDocumentGridViewCell::updateContent(const CRDocumentTileSettings& settings) {
    auto theme = currentThemeOf(m_environment.themeManager);
    auto* document = resolveDocument();
    DrawnFrom from;
    // Without a document or preferences, the views that depend on the document are left as they
    // are and only the theme's part below is applied.
    from.hasDocument = document && m_environment.preferences;
    if (from.hasDocument) {
        from.state = CRDocumentCellState::read(*document, settings.marks);
        from.confirmTitle = settings.confirmTitle;
        from.confirmationModuleEnabled = m_environment.confirmationModuleEnabled;
    }
    // Used only for comparison. It cannot reveal new colours under the same theme object, so the
    // observer set in configure clears m_drawnFrom instead.
    from.theme = theme.get();
    // Part of the inputs because the priority strip is as tall as the tile: a resized tile has to
    // be drawn again.
    from.height = frame().height();
    // The same inputs give the same look: setting it again would only make
    // every view of the tile news to whoever draws it.
    if (m_drawnFrom == from) return;
    // Of a tile filled with another document, most views look as they did:
    // only what differs is set, so that only those views are news. The
    // theme's customisations are applied again when the theme, or what they
    // follow, changed since the tile last drew (a change of the theme's
    // colours forgets what it drew).
    const std::optional<DrawnFrom> was = std::move(m_drawnFrom);
    // Assigned straight after the move, since a moved-from optional still counts as holding a
    // value.
    m_drawnFrom = from;
    // False on the first drawing and after a colour change, so the theme's customisations are then
    // applied in full.
    const bool sameTheme = was && was->theme == from.theme;
    if (from.hasDocument) {
        const auto& state = from.state;
        if (state.hasLastVersion) {
            // A document that is not downloaded shows its icon, badge and title at half strength,
            // and its confirm button is disabled below.
            const double alpha = state.downloaded ? 1.0 : 0.5;
            setAlphaOf(*m_icon, alpha);
            setAlphaOf(*m_badge, alpha);
            setAlphaOf(*m_title, alpha);
            setHiddenOf(*m_badge, !state.isNew);
            setHiddenOf(*m_favorite, !state.favorite);
            if (m_confirm->isEnabled() != state.downloaded) m_confirm->setEnabled(state.downloaded);
            setHiddenOf(*m_confirm, !state.needsConfirmation || !m_environment.confirmationModuleEnabled);
        }
        setHiddenOf(*m_progress, !state.downloading);
        // The button's title and warning look are set only in this branch, so an earlier drawing
        // without a document does not count as having set them.
        const bool confirmAsDrawn = was && was->hasDocument;
        if (!confirmAsDrawn || was->confirmTitle != from.confirmTitle) m_confirm->setTitleForState(from.confirmTitle);
        if (theme && (!confirmAsDrawn || !sameTheme || was->state.confirmationOverdue != state.confirmationOverdue))
            theme->customizeConfirmButtonWithWarning(*m_confirm, state.confirmationOverdue);
        const char* color = priorityColorName(state.priority);
        setHiddenOf(*m_border, color == nullptr);
        // With priority 2 a tile 120 high gets a strip of 8 by 120; with priority 0 there is no
        // colour, and the strip is hidden with width 0.
        if (const ui::Rect strip(0, 0, color ? 8 : 0, frame().height()); m_border->frame() != strip)
            m_border->setFrame(strip);
        if (color && theme) setBackgroundOf(*m_border, theme->colorForName(color));
    }
    // Colours can be compared with what a view already has, so they are looked up on every redraw.
    // The label's customisation cannot be compared that way and depends on sameTheme instead.
    if (theme) {
        if (!sameTheme) theme->customizeLabel(*m_title);
        setBackgroundOf(*this, theme->colorForName("tableDocumentBackgroundColor"));
        if (auto tint = theme->colorForName("cellFavoriteIconColor"); m_favorite->ownTintColor() != tint)
            m_favorite->setTintColor(std::move(tint));
        if (auto tint = theme->colorForName("textColor"); m_info->ownTintColor() != tint)
            m_info->setTintColor(std::move(tint));
    }
}

// Moves the bar only; whether it is visible is decided in updateContent. At 1.0 or more an update
// is scheduled, which reads the document's state again and hides the bar once it is no longer
// downloading.
void CRDocumentGridViewCell::setItemProgress(double progress) {
    m_progress->setProgress(progress);
    if (progress >= 1.0) scheduleContentUpdate();
}

// Looks the document up at the moment of the tap. Nothing is reported if the delegate or the
// document is gone, or if the tile was never configured; the info button and the long press keep
// the same rule.
void CRDocumentGridViewCell::confirmButtonAction() {
    auto delegate = m_delegate.lock();
    auto* document = resolveDocument();
    if (delegate && document && m_indexPath)
        delegate->didTapConfirmButtonForDocumentAtIndexPath(*document, *m_indexPath);
}

void CRDocumentGridViewCell::infoButtonAction() {
    auto delegate = m_delegate.lock();
    auto* document = resolveDocument();
    if (delegate && document && m_indexPath) delegate->didTapInfoButtonForDocumentAtIndexPath(*document, *m_indexPath);
}

void CRDocumentGridViewCell::longPress() {
    auto delegate = m_delegate.lock();
    auto* document = resolveDocument();
    if (delegate && document && m_indexPath) delegate->didLongPressDocumentAtIndexPath(*document, *m_indexPath);
}

} // namespace corvane
