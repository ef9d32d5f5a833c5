/*
 * Draws one row of a document list from a configuration that carries an object ID, never a kept
 * document pointer. The views are made once in the constructor; applyConfiguration() then sets the
 * icon and texts at once and leaves the rest to updateContent(), which runs immediately for a new
 * document and again after 100 ms. updateContent() looks the document up afresh, sets marks,
 * confirm button and priority bar, and then rebuilds the timestamp lines and the search hit, in
 * that order. Delayed work, theme changes and search answers come back through weak pointers, so
 * they reach the row only once a shared pointer owns it.
 */
#include "browser/grid/CRDocumentContentListView.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "browser/grid/CRDocumentCellState.h"
#include "base/AsciiCase.h"
#include "browser/grid/CRDocumentSearchHits.h"
#include "browser/grid/CRDocumentTimestamps.h"
#include "browser/grid/CRDocumentViewGridCellDelegate.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRPreferences.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "store/ManagedObjectContext.h"
#include "ui/Button.h"
#include "ui/Font.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/ProgressView.h"
#include "ui/StackView.h"

namespace corvane {

CRDocumentContentListView::CRDocumentContentListView(const CRDocumentListConfiguration& configuration,
                                                     const CRDocumentCellEnvironment& environment)
    : m_environment(environment) {
    setAccessibilityIdentifier("document.row");
    m_border = std::make_shared<ui::View>();
    m_border->setAccessibilityIdentifier("row.priority");
    // Views that depend on the document's state start hidden, so a row whose state has not been
    // read yet shows no mark by mistake.
    m_border->setHidden(true);
    m_icon = std::make_shared<ui::ImageView>(std::nullopt);
    m_icon->setAccessibilityIdentifier("row.icon");
    m_badge = std::make_shared<ui::ImageView>(ui::Image::named("NewGreen20"));
    m_badge->setAccessibilityIdentifier("row.new");
    m_badge->setAccessibilityLabel(base::localized("New"));
    m_badge->setHidden(true);
    m_favorite = std::make_shared<ui::ImageView>(
        CRUtilitiesUI::iconImageWithName(m_environment.themeManager.get(), "favoritesSmallIcon"));
    m_favorite->setAccessibilityIdentifier("row.favorite");
    m_favorite->setAccessibilityLabel(base::localized("Favorite"));
    m_favorite->setHidden(true);
    m_name = std::make_shared<ui::Label>();
    m_name->setFont(ui::Font::systemFont(15, ui::FontWeight::Semibold));
    m_name->setAccessibilityIdentifier("row.title");
    m_info = std::make_shared<ui::Label>();
    m_info->setFont(ui::Font::systemFont(12));
    m_info->setAccessibilityIdentifier("row.info");
    m_revision = std::make_shared<ui::Label>();
    m_revision->setFont(ui::Font::systemFont(12));
    m_revision->setAccessibilityIdentifier("row.revision");
    m_confirm = std::make_shared<ui::Button>();
    m_confirm->setAccessibilityIdentifier("row.confirm");
    m_confirm->setHidden(true);
    // The action captures the bare this, unlike the queue and observer callbacks, so the button
    // must not fire once the row is gone.
    m_confirm->addAction(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { confirmButtonAction(); });
    m_progress = std::make_shared<ui::ProgressView>();
    m_progress->setAccessibilityIdentifier("row.progress");
    m_progress->setHidden(true);
    m_main = std::make_shared<ui::StackView>();
    m_main->setAxis(ui::LayoutAxis::Vertical);
    m_main->addArrangedSubview(m_name);
    m_main->addArrangedSubview(m_info);
    m_main->addArrangedSubview(m_revision);
    m_meta = std::make_shared<ui::StackView>();
    m_meta->setAxis(ui::LayoutAxis::Vertical);
    m_meta->setSpacing(2);
    m_meta->setAccessibilityIdentifier("row.timestamps");
    m_main->addArrangedSubview(m_meta);
    // The first hit of a full-text search: its place, and the words around
    // it with the hit apart (the page marks it).
    m_hitPlace = std::make_shared<ui::Label>();
    m_hitPlace->setAccessibilityIdentifier("row.hit.place");
    m_hitBefore = std::make_shared<ui::Label>();
    m_hitBefore->setAccessibilityIdentifier("row.hit.before");
    m_hitMatch = std::make_shared<ui::Label>();
    m_hitMatch->setAccessibilityIdentifier("row.hit.match");
    m_hitAfter = std::make_shared<ui::Label>();
    m_hitAfter->setAccessibilityIdentifier("row.hit.after");
    m_hit = std::make_shared<ui::StackView>();
    m_hit->setAxis(ui::LayoutAxis::Horizontal);
    m_hit->setAccessibilityIdentifier("row.hit");
    // The order of this list is the reading order of the line: place, words before, match, words
    // after.
    for (auto& label : {m_hitPlace, m_hitBefore, m_hitMatch, m_hitAfter}) {
        label->setFont(ui::Font::systemFont(12));
        m_hit->addArrangedSubview(label);
    }
    m_hit->setHidden(true);
    m_main->addArrangedSubview(m_hit);
    // The element type is spelled out because the list mixes pointer types, from which auto could
    // not deduce a common one.
    for (auto view : std::initializer_list<std::shared_ptr<ui::View>>{m_border, m_icon, m_badge, m_favorite, m_main,
                                                                      m_confirm, m_progress})
        addSubview(view);
    // weak_from_this() is still expired inside a constructor, so this call only stores the
    // configuration and sets icon and texts. Theme observer, drawing and delayed update need a
    // later applyConfiguration() on the owned row.
    applyConfiguration(configuration);
}

// Called for a fresh row and again on each reuse, so what it does must not depend on the row being
// new.
void CRDocumentContentListView::applyConfiguration(const CRDocumentListConfiguration& configuration) {
    m_configuration = configuration;
    m_icon->setImage(configuration.icon);
    // Registered once and kept across reuse; the callback reads whatever configuration is current
    // when the colours change. Without an owner there is nothing to hold weakly, so registration
    // waits for the next call.
    if (!m_themeObserver) {
        std::weak_ptr<ui::View> weak = weak_from_this();
        if (!weak.expired())
            m_themeObserver = observeColorSchemeChangesRaw([weak] {
                if (auto self = std::static_pointer_cast<CRDocumentContentListView>(weak.lock())) self->updateContent();
            });
    }
    // The texts follow at once so that a reused row never shows another
    // document's name; the state follows with the deferred update.
    if (auto* document = resolveDocument()) {
        m_name->setText(document->displayName().value_or(""));
        auto* version = document->lastVersion();
        m_info->setText(version ? version->versionInfoText().value_or("") : "");
        m_revision->setText(version ? version->revisionNumber().value_or("") : "");
    }
    // A row that is new, or now shows another document, takes that
    // document's timestamp lines and confirm button at once: drawn without
    // them it would be shorter and grow 0.1 s later, pushing the rows below
    // it down under a finger already on its way to one of them (a
    // synchronisation that reloads the list did this to every row). A row
    // that shows the same document again keeps what it shows until the
    // deferred update redraws it in one go.
    if (!weak_from_this().expired() && m_configuration->document != m_drawnDocument) {
        // The constructor's call never gets this far, so m_drawnDocument is still empty when the
        // owned row is first configured, and that configuration counts as new even if it names the
        // same document. The ID is noted here, not in updateContent(), which also runs for theme
        // changes and delayed updates.
        m_drawnDocument = m_configuration->document;
        updateContent();
    }
    // Runs even after an immediate draw, so changes to the document's state within the next 100 ms
    // are still picked up.
    scheduleContentUpdate();
}

// Calls are neither merged nor cancelled, and the block carries no configuration of its own. With
// document A set at 0 ms and B at 60 ms, the updates at 100 ms and 160 ms both draw B.
void CRDocumentContentListView::scheduleContentUpdate() {
    std::weak_ptr<ui::View> weak = weak_from_this();
    if (weak.expired()) {
        // Not yet owned (still being made): the owner's first pass updates it.
        return;
    }
    base::DispatchQueue::main().after(std::chrono::milliseconds(100), [weak] {
        if (auto self = std::static_pointer_cast<CRDocumentContentListView>(weak.lock())) self->updateContent();
    });
}

// Returns null when the context is gone, no document is configured, the lookup fails or the object
// is of another type. The pointer is not owned: use it within the current call and keep the object
// ID for anything later.
Document* CRDocumentContentListView::resolveDocument() const {
    auto context = m_environment.context.lock();
    if (!context || !m_configuration || !m_configuration->document) return nullptr;
    auto object = context->existingObjectWithID(*m_configuration->document);
    return object.ok() ? dynamic_cast<Document*>(*object) : nullptr;
}

void CRDocumentContentListView::updateContent() {
    auto theme = currentThemeOf(m_environment.themeManager);
    auto* document = resolveDocument();
    const bool inDownloadList = m_configuration && m_configuration->isDocumentDownloadViewController.value_or(false);
    if (document && m_environment.preferences) {
        const auto state = CRDocumentCellState::read(*document, *m_environment.preferences);
        if (state.hasLastVersion) {
            // Half opacity tells a document that is not on the device from one that is;
            // updateTimestamps() uses the same two values.
            const double alpha = state.downloaded ? 1.0 : 0.5;
            m_icon->setAlpha(alpha);
            m_name->setAlpha(alpha);
            m_badge->setHidden(!state.isNew);
            m_favorite->setHidden(!state.favorite);
            m_confirm->setEnabled(state.downloaded);
            // The button shows only outside the download list, with the confirmation module on and
            // a confirmation still needed. A document that needs one but is not downloaded gets a
            // visible, disabled button.
            m_confirm->setHidden(inDownloadList || !state.needsConfirmation ||
                                 !m_environment.confirmationModuleEnabled);
        }
        m_progress->setHidden(!state.downloading);
        m_confirm->setTitleForState(base::localized("Confirm"));
        if (theme) theme->customizeConfirmButtonWithWarning(*m_confirm, state.confirmationOverdue);
        // Only 1, 2 and 3 have a colour. Another value, such as 0, gives a null name, which hides
        // the bar.
        const char* color = state.priority == 3   ? "libraryHighPriorityColor"
                            : state.priority == 2 ? "libraryMediumPriorityColor"
                            : state.priority == 1 ? "libraryLowPriorityColor"
                                                  : nullptr;
        m_border->setHidden(color == nullptr);
        if (color && theme) m_border->setBackgroundColor(theme->colorForName(color));
    }
    if (theme) {
        theme->customizeLabel(*m_name);
        theme->customizeLabel(*m_info);
        theme->customizeLabel(*m_revision);
    }
    // Must follow the confirm button's update above, because the colour of the "confirmedBy" line
    // depends on whether that button is hidden.
    updateTimestamps(document);
    updateSearchHit(document);
}

// Asks for the hit at most once per pair of document and text. m_hitFor holds the pair last asked
// for, whether its answer is pending, shown or empty, and is cleared when the row has no hit to
// show.
void CRDocumentContentListView::updateSearchHit(Document* document) {
    auto* version = document ? document->lastVersion() : nullptr;
    const auto& text = m_environment.fullTextSearchText;
    // Only a document the full-text index found for this very text has a hit to show.
    const bool htmlZip = document && base::asciiLowercase(document->appType().value_or("")) == "htmlzip";
    // The file path is checked here because it is dereferenced further down; an htmlzip document
    // needs its working folder as well, a PDF does not.
    const bool found = version && m_environment.searchHits && !text.empty() && version->searchResult() == text &&
                       version->filePath(m_environment.paths) &&
                       (document->isPDF() || (htmlZip && version->workingFolder(m_environment.paths)));
    if (!found) {
        // Clearing the key also discards an answer still under way, since the callback compares
        // its own key with this one.
        m_hitFor.reset();
        m_hit->setHidden(true);
        return;
    }
    HitKey key{document->objectID(), text};
    // updateContent() runs often, for delayed updates and theme changes, and without this return
    // each run would search the file again.
    if (m_hitFor == key) return;
    // Set before the request, so the answer finds a matching key even if it arrives during the
    // call itself.
    m_hitFor = key;
    m_hit->setHidden(true);
    std::weak_ptr<ui::View> weak = weak_from_this();
    m_environment.searchHits->firstHit(
        htmlZip ? CRDocumentSearchHits::Kind::HTMLZip : CRDocumentSearchHits::Kind::PDF, *version->filePath(m_environment.paths),
        version->workingFolder(m_environment.paths).value_or(""), text,
        [weak, key](std::optional<CRDocumentSearchHit> hit) {
            auto self = std::static_pointer_cast<CRDocumentContentListView>(weak.lock());
            // A row reused for another document (or another search) since it asked shows nothing of this answer.
            if (!self || self->m_hitFor != key) return;
            self->showSearchHit(hit);
        });
}

// An empty answer leaves the line hidden while the key stays set, so the same search is not
// repeated.
void CRDocumentContentListView::showSearchHit(const std::optional<CRDocumentSearchHit>& hit) {
    m_hit->setHidden(!hit);
    if (!hit) return;
    m_hitPlace->setText(hit->place + ":");
    m_hitBefore->setText(hit->before);
    m_hitMatch->setText(hit->match);
    m_hitAfter->setText(hit->after);
    // A match at the very start or end of its excerpt has no words on that side, and its empty
    // label is taken out of the line.
    m_hitBefore->setHidden(hit->before.empty());
    m_hitAfter->setHidden(hit->after.empty());
    if (auto theme = currentThemeOf(m_environment.themeManager))
        for (auto& label : {m_hitPlace, m_hitBefore, m_hitMatch, m_hitAfter}) theme->customizeLabel(*label);
}

// The old lines go before the early returns, so a row left without a document or setting shows
// none.
void CRDocumentContentListView::updateTimestamps(Document* document) {
    for (auto& entry : m_meta->arrangedSubviews()) {
        m_meta->removeArrangedSubview(*entry);
        entry->removeFromSuperview();
    }
    if (!document || !document->lastVersion() || !m_environment.preferences) return;
    auto setting = m_environment.preferences->documentCellTimestamps();
    if (!setting) return;
    std::vector<std::string> kinds;
    // Entries that are not strings are skipped; the others keep the order of the setting.
    for (const auto& entry : *setting)
        if (const auto* kind = entry.asString()) kinds.push_back(*kind);
    const double alpha = document->lastVersion()->isDownloaded().value_or(false) ? 1.0 : 0.5;
    // Without a confirmation date nothing is overdue, and the exact moment of the date does not
    // count as overdue yet.
    const bool overdue = document->confirmBy() && base::Date::now() > *document->confirmBy();
    auto theme = currentThemeOf(m_environment.themeManager);
    for (const auto& line : CRDocumentTimestamps::lines(*document, kinds)) {
        auto image = CRUtilitiesUI::iconImageWithName(m_environment.themeManager.get(), line.icon);
        auto imageView = std::make_shared<ui::ImageView>();
        imageView->setFrame(ui::Rect(0, 0, 14, 14));
        imageView->setAlpha(alpha);
        auto label = std::make_shared<ui::Label>();
        label->setAccessibilityIdentifier("timestamp." + line.kind);
        label->setAlpha(alpha);
        if (line.kind == "confirmedBy" && !m_confirm->isHidden()) {
            // A confirmation still asked for reads in the confirm button's
            // colour, and in the error colour once it is overdue.
            auto color = theme ? theme->colorForName(overdue ? "errorColor" : "confirmButtonTintColor") : std::nullopt;
            label->setTextColor(color);
            imageView->setTintColor(color);
        } else if (theme) {
            theme->customizeLabel(*label);
            theme->customizeUIImageView(*imageView);
        }
        // When no image is found for the icon, the line uses the wording meant to stand without
        // one.
        m_meta->addArrangedSubview(CRUtilitiesUI::stackViewStyleForTableViewCellWithIconTitleImageViewLabel(
            image, image ? line.text : line.textWithoutIcon, *imageView, *label));
    }
}

// The document is looked up at the tap, but the index path is that of the last configuration, so a
// row that moves has to be configured again.
void CRDocumentContentListView::confirmButtonAction() {
    if (!m_configuration || !m_configuration->indexPath) return;
    auto delegate = m_configuration->delegate.lock();
    auto* document = resolveDocument();
    if (delegate && document)
        delegate->didTapConfirmButtonForDocumentAtIndexPath(*document, *m_configuration->indexPath);
}

} // namespace corvane
