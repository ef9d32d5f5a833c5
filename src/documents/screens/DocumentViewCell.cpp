/*
 * Builds and refreshes a table row for a document that is looked up by ID in the main context.
 * Setting a document stores its ID and runs updateCell, which switches the progress ring and the
 * download observation together, fills the labels, then rebuilds timestamps and colours. Download
 * callbacks hop to the main queue and reach the cell through a weak pointer. The order inside
 * updateCell matters: the confirm button's visibility must be settled before the timestamps are
 * built, because they read it. A missing document or version gives empty texts instead of an
 * error.
 */
#include "documents/screens/DocumentViewCell.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPreferences.h"
#include "core/screens/CRUtilitiesUI.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/screens/CRLibraryItemHandle.h"
#include "store/ManagedObjectContext.h"
#include "ui/Button.h"
#include "ui/Font.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/ProgressView.h"
#include "ui/StackView.h"

namespace corvane {

std::shared_ptr<DocumentViewCell> DocumentViewCell::make(CRDocumentScreenServices services) {
    auto cell = std::make_shared<DocumentViewCell>(std::move(services));
    // The long press of the base cell needs the cell's shared handle.
    cell->installLongPress();
    return cell;
}

// The base class is initialised first and reads themeManager while the parameter is still intact.
// After the move into m_services the parameter is spent, so the body must use m_services.
DocumentViewCell::DocumentViewCell(CRDocumentScreenServices services)
    : CRTableViewCell(services.themeManager, ui::TableViewCellStyle::Default, kReuseIdentifier),
      m_services(std::move(services)) {
    textLabel().setHidden(true);
    imageView().setHidden(true);
    auto label = [](const char* identifier, double size) {
        auto l = std::make_shared<ui::Label>();
        l->setFont(ui::Font::systemFont(size));
        l->setAccessibilityIdentifier(identifier);
        return l;
    };
    m_iconImage = std::make_shared<ui::ImageView>();
    m_iconImage->setFrame(ui::Rect(0, 0, 32, 32));
    m_badge = std::make_shared<ui::ImageView>(
        CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "newBadgeIcon"));
    m_badge->setAccessibilityLabel(base::localized("NEW"));
    m_badge->setAccessibilityIdentifier("document.new");
    m_displayName = label("document.name", 15);
    m_info = label("document.comment", 12);
    m_revisionTag = std::make_shared<ui::ImageView>();
    m_revision = label("document.revision", 12);
    m_confirmButton = std::make_shared<ui::Button>();
    m_confirmButton->setTitleForState(base::localized("Confirm"));
    m_confirmButton->setAccessibilityIdentifier("document.confirm");
    m_progressRing = std::make_shared<ui::ProgressView>();
    m_progressRing->setAccessibilityIdentifier("document.progress");
    m_timestamps = std::make_shared<ui::StackView>();
    m_timestamps->setAxis(ui::LayoutAxis::Horizontal);
    m_timestamps->setSpacing(10);
    m_timestamps->setAccessibilityIdentifier("document.timestamps");

    auto revisionRow = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{m_revisionTag, m_revision});
    revisionRow->setAxis(ui::LayoutAxis::Horizontal);
    revisionRow->setSpacing(4);
    auto texts = std::make_shared<ui::StackView>(
        std::vector<std::shared_ptr<ui::View>>{m_displayName, m_info, revisionRow, m_timestamps});
    texts->setAxis(ui::LayoutAxis::Vertical);
    texts->setSpacing(2);
    auto row = std::make_shared<ui::StackView>(
        std::vector<std::shared_ptr<ui::View>>{m_iconImage, m_badge, texts, m_confirmButton, m_progressRing});
    row->setAxis(ui::LayoutAxis::Horizontal);
    row->setSpacing(10);
    contentView().addSubview(row);

    // Loading: the ring hidden and empty, the priority bar empty.
    m_progressRing->setHidden(true);
    // Width and hidden state are set by hand to agree from the start, because hideProgressRing
    // returns early when the hidden state already matches and would not correct the width.
    m_progressRingWidth = 0;
    m_progressRing->setProgress(0, false);
    m_borderLayer = std::make_shared<ui::View>();
    m_borderLayer->setAccessibilityIdentifier("document.priority");
    // Added to the cell itself and not to the stacked row, since layoutPriorityBar positions it by
    // frame against the cell's height.
    addSubview(m_borderLayer);
    // Captures a plain this: the cell owns the button, so a shared pointer in the action would
    // form a cycle and keep the cell alive forever.
    m_confirmButton->addAction(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { confirm(); });
}

DocumentViewCell::~DocumentViewCell() = default;

// Looks the object up anew on each call, so callers should fetch it once per operation and not
// keep the pointer. The result is null without a context or an ID, when the lookup finds nothing,
// when the object is not a Document, or when it is marked as deleted.
Document* DocumentViewCell::document() const {
    if (!m_services.mainContext || !m_document) return nullptr;
    auto found = m_services.mainContext->existingObjectWithID(*m_document);
    auto* document = found ? dynamic_cast<Document*>(*found) : nullptr;
    return document && !document->isDeleted() ? document : nullptr;
}

void DocumentViewCell::setDocument(Document* document) {
    auto id = document ? std::optional(document->objectID()) : std::nullopt;
    // The handle for the base cell is rebuilt only when the ID changes. The refresh below runs
    // regardless, so setting the same document again picks up its changed values.
    if (id != m_document) {
        m_document = id;
        setCellEntityObject(document ? std::make_shared<CRLibraryItemHandle>(m_services.mainContext, *document) : nullptr);
    }
    updateCell();
}

void DocumentViewCell::updateCell() {
    CRTableViewCell::updateCell();
    auto* doc = document();
    auto* last = doc ? doc->lastVersion() : nullptr;
    bool downloaded = last && last->isDownloaded().value_or(false);
    // An unset flag counts as false. The ring needs both a running download and a last version
    // that is not yet downloaded, so a downloading flag that is still set after the version has
    // arrived does not keep the ring visible.
    if (doc && doc->isDownloading().value_or(false) && !downloaded) {
        setIsDownloadObserverSet(true);
        showProgress();
    } else {
        hideProgressRing(true);
        setIsDownloadObserverSet(false);
    }
    m_displayName->setText(doc ? doc->displayName().value_or("") : std::string());
    m_info->setText(last ? last->versionInfoText().value_or("") : std::string());
    m_revisionTag->setImage(CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "revisiontagIcon"));
    m_revision->setText(last ? last->revisionNumber().value_or("") : std::string());

    double alpha = downloaded ? 1.0 : 0.5;
    // The timestamp entries are absent from this list because they are rebuilt below and get the
    // same 1.0 or 0.5 in addTimeStampForAttribute.
    for (ui::View* view : std::initializer_list<ui::View*>{m_iconImage.get(), m_badge.get(), &imageViewFavorite(),
                                                           m_displayName.get(), m_info.get(), m_revision.get()})
        view->setAlpha(alpha);

    setUserInteractionEnabled(true);
    m_confirmButton->setHidden(!(doc && doc->needsToBeConfirmed()));
    // A document that needs confirming shows its button even before the download, but it can be
    // pressed only once the last version is present.
    m_confirmButton->setEnabled(downloaded);
    m_badge->setHidden(!(doc && doc->isNew(m_services.markSettings())));
    // Must follow the setHidden call on the confirm button, whose state decides the colour of a
    // "confirmedBy" entry.
    configureTimeStamps();
    updateColorScheme();
}

void DocumentViewCell::confirm() {
    if (auto delegate = m_documentDelegate.lock()) delegate->executeConfirmation(*this);
}

// Starts or ends the download observation. A call that matches the current state does nothing, so
// repeated refreshes of a downloading row do not stack up observations. Turning it on with a
// progress service requires the cell to be owned by a shared_ptr, because shared_from_this is
// used.
void DocumentViewCell::setIsDownloadObserverSet(bool on) {
    if (on == isDownloadObserverSet()) return;
    if (!on) {
        m_downloadObservation.reset();
        return;
    }
    if (!m_services.observeDownloadItemProgress) {
        // With no service to observe, an empty token still records the "on" state, so
        // isDownloadObserverSet answers true and the next call returns early.
        m_downloadObservation.emplace();
        return;
    }
    std::weak_ptr<DocumentViewCell> weak = std::static_pointer_cast<DocumentViewCell>(shared_from_this());
    m_downloadObservation = m_services.observeDownloadItemProgress([weak] {
        // Views are touched on the main queue only, whichever thread reports the progress. The
        // weak pointer is locked there, not before the hop, so a queued update does not prolong
        // the cell's life.
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->updateProgress();
        });
    });
}

void DocumentViewCell::updateProgress() {
    if (m_services.downloadItemProgress) m_progressRing->setProgress(m_services.downloadItemProgress(), false);
}

// Keeps the ring's visibility, stored width and square frame in step: 30 by 30 when shown, 0 by 0
// when hidden.
void DocumentViewCell::hideProgressRing(bool hidden) {
    if (m_progressRing->isHidden() == hidden) return;
    m_progressRing->setHidden(hidden);
    m_progressRingWidth = hidden ? 0 : kProgressRingWidth;
    m_progressRing->setFrame(ui::Rect(0, 0, m_progressRingWidth, m_progressRingWidth));
}

// Formats in UTC. A missing date, or one that formats to nothing, becomes the localized "not set".
std::string DocumentViewCell::stringForTimestamp(std::optional<base::Date> date) {
    std::string text = date ? CRDateFormatter::utcDateTimeFormatter().stringFromDate(*date) : std::string();
    return text.empty() ? base::localized("not set") : text;
}

// Differs from stringForTimestamp in its fallback: a version without a sync date, or a missing
// document or version, reads as the localized "never".
std::string DocumentViewCell::getDocumentDownloadDate() const {
    auto* doc = document();
    auto* last = doc ? doc->lastVersion() : nullptr;
    auto date = last ? last->lastSyncDate() : std::nullopt;
    std::string text = date ? CRDateFormatter::utcDateTimeFormatter().stringFromDate(*date) : std::string();
    return text.empty() ? base::localized("never") : text;
}

// The version's confirmationDate wins over the local one. With a local date alone the text is
// "pending" while confirmationPending is set, otherwise the local date itself. With neither date
// the result is empty.
std::string DocumentViewCell::getDocumentConfirmedDate() const {
    auto* doc = document();
    auto* last = doc ? doc->lastVersion() : nullptr;
    if (!last) return {};
    auto formatter = CRDateFormatter::utcDateTimeFormatter();
    if (auto date = last->confirmationDate()) return formatter.stringFromDate(*date);
    if (auto local = last->localConfirmationDate()) {
        if (last->confirmationPending().value_or(false)) return base::localized("pending");
        return formatter.stringFromDate(*local);
    }
    return {};
}

// True only once the deadline has passed: with a deadline of 12:00:00 it is false at exactly that
// time and true a second later. No document or no deadline means no warning.
bool DocumentViewCell::withWarning() const {
    auto* doc = document();
    auto by = doc ? doc->confirmBy() : std::nullopt;
    return by && base::Date::now() > *by;
}

// Clears the old entries before checking the preferences, so a reused row without configured
// timestamps ends up empty instead of showing those of its former document. New entries follow the
// order of the preference list, and values in it that are not strings are skipped.
void DocumentViewCell::configureTimeStamps() {
    for (auto& entry : m_timestamps->arrangedSubviews()) {
        m_timestamps->removeArrangedSubview(*entry);
        entry->removeFromSuperview();
    }
    if (!m_services.preferences) return;
    auto names = m_services.preferences->documentCellTimestamps();
    if (!names) return;
    for (const auto& name : *names)
        if (const auto* text = name.asString()) addTimeStampForAttribute(*text);
}

// Turns one configured name into an icon and text entry. "modified" and "downloaded" need no date,
// since their helpers supply a fallback text. The other names add an entry only if their date or
// state is present, and an unknown name adds nothing.
void DocumentViewCell::addTimeStampForAttribute(const std::string& name) {
    auto* doc = document();
    auto* version = doc ? doc->lastVersion() : nullptr;
    if (!version) return;
    bool downloaded = version->isDownloaded().value_or(false);
    auto formatter = CRDateFormatter::utcDateTimeFormatter();
    std::string title, icon, fallbackFormat;
    // Either date counts, so a local confirmation still pending already qualifies. This makes
    // "confirmation" and "confirmedBy" exclusive: a row configured with both shows at most one of
    // them.
    bool confirmed = version->confirmationDate() || version->localConfirmationDate();
    if (name == "modified") {
        title = stringForTimestamp(version->modifiedDate());
        icon = "detailModifiedIcon";
    } else if (name == "downloaded") {
        title = getDocumentDownloadDate();
        icon = "detailDownloadedIcon";
    } else if (name == "confirmation" && confirmed) {
        title = getDocumentConfirmedDate();
        icon = "detailConfirmedIcon";
        fallbackFormat = "Confirmed: %@";
    } else if (name == "expiration" && version->expirationDate()) {
        title = stringForTimestamp(version->expirationDate());
        icon = "expirationIcon";
    } else if (name == "validation" && version->validityDate()) {
        title = formatter.stringFromDate(*version->validityDate());
        icon = "documentTimestampValidationAlt";
        fallbackFormat = "Valid: %@";
    } else if (name == "confirmedBy" && doc->confirmBy() && !confirmed) {
        title = formatter.stringFromDate(*doc->confirmBy());
        icon = "detailConfirmedIconAlt";
        fallbackFormat = "Confirm by: %@";
    } else {
        return;
    }
    auto image = CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), icon);
    // The wording stands in for a missing icon. A pending confirmation reads "pending" beside its
    // icon, but "Confirmed: pending" when the icon cannot be loaded, before translation. Names
    // without a format show the bare text either way.
    if (!image && !fallbackFormat.empty()) title = base::format(base::localized(fallbackFormat), title);
    if (title.empty()) return;

    auto imageView = std::make_shared<ui::ImageView>();
    imageView->setFrame(ui::Rect(0, 0, 14, 14));
    auto label = std::make_shared<ui::Label>();
    label->setAccessibilityIdentifier("timestamp." + name);
    imageView->setAlpha(downloaded ? 1.0 : 0.5);
    label->setAlpha(downloaded ? 1.0 : 0.5);
    auto theme = currentThemeOf(m_services.themeManager);
    // A deadline takes the button's tint, or the error colour once overdue, only while the confirm
    // button is visible. Otherwise the entry is themed like the rest.
    if (name == "confirmedBy" && !m_confirmButton->isHidden()) {
        auto color = theme ? theme->colorForName(withWarning() ? "errorColor" : "confirmButtonTintColor") : std::nullopt;
        label->setTextColor(color);
        imageView->setTintColor(color);
        // Template mode makes the image draw in the tint colour set above instead of its own
        // colours.
        if (image) image = image->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate);
    } else if (theme) {
        theme->customizeLabel(*label);
        theme->customizeUIImageView(*imageView);
    }
    auto entry = CRUtilitiesUI::stackViewStyleForTableViewCellWithIconTitleImageViewLabel(image, title, *imageView, *label);
    if (entry) m_timestamps->addArrangedSubview(entry);
}

void DocumentViewCell::updateColorScheme() {
    auto theme = currentThemeOf(m_services.themeManager);
    if (theme) {
        theme->customizeConfirmButtonWithWarning(*m_confirmButton, withWarning());
        theme->customizeLabel(*m_displayName);
        theme->customizeLabel(*m_info);
        theme->customizeLabel(*m_revision);
        theme->customizeUIImageView(*m_iconImage);
        setTintColor(theme->colorForName("textColor"));
    }
    // Runs without a theme too, so the bar's size and label still follow the document's priority.
    layoutPriorityBar();
}

// Priorities 1 to 3 show a bar 8 wide; a missing value counts as 0 and, like any other number,
// collapses the bar to zero width and clears its colour and label, which matters when a cell is
// reused.
void DocumentViewCell::layoutPriorityBar() {
    auto* doc = document();
    auto priority = doc ? doc->priority().value_or(0) : 0;
    static const char* const kColors[] = {"libraryLowPriorityColor", "libraryMediumPriorityColor",
                                          "libraryHighPriorityColor"};
    double height = frame().height();
    if (priority >= 1 && priority <= 3) {
        // Leaves a margin of 2 above and below: a row 60 high gets a bar from 2 to 58. The clamp
        // keeps the height from going negative in rows lower than 4, such as a cell not yet laid
        // out.
        m_borderLayer->setFrame(ui::Rect(0, 2, 8, std::max(0.0, height - 4)));
        auto theme = currentThemeOf(m_services.themeManager);
        // Priorities start at 1 and the array at 0, so priority 2 picks index 1, the medium
        // colour.
        m_borderLayer->setBackgroundColor(theme ? theme->colorForName(kColors[priority - 1]) : std::nullopt);
        m_borderLayer->setAccessibilityLabel(base::localized("Priority") + " " + std::to_string(priority));
    } else {
        m_borderLayer->setFrame(ui::Rect(0, 0, 0, height));
        m_borderLayer->setBackgroundColor(std::nullopt);
        m_borderLayer->setAccessibilityLabel("");
    }
}

void DocumentViewCell::layoutSubviews() {
    CRTableViewCell::layoutSubviews();
    // The bar's height is computed from the cell's frame, so it has to be redone after each
    // layout.
    layoutPriorityBar();
}

void DocumentViewCell::setSelected(bool selected, bool animated) {
    CRTableViewCell::setSelected(selected, animated);
    if (!selected) return;
    m_confirmButton->setHighlighted(true);
    // A new view for each selection picks up the theme that is current at that moment.
    auto background = std::make_shared<ui::View>();
    applyThemeBackground(*background, currentThemeOf(m_services.themeManager), "tableDocumentSelectedItemColor");
    background->setAlpha(0.5);
    setSelectedBackgroundView(background);
}

} // namespace corvane
