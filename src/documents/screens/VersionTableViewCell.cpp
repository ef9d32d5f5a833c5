/*
 * Builds and fills the table row for one document version: a read-only comment on top, then a line
 * of icon and date pairs, then a line of facts. The constructor creates the views once; setVersion
 * only changes their texts, images, visibility and alpha, so a cell can be refilled for another
 * version. The cell keeps the version's object ID, not a pointer, and version() looks the object
 * up at each call. setVersion ends in updateColorScheme, which needs no version and can also run
 * alone.
 */
#include "documents/screens/VersionTableViewCell.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRUtilities.h"
#include "core/screens/CRUtilitiesUI.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/screens/CRLibraryItemHandle.h"
#include "store/ManagedObjectContext.h"
#include "ui/Font.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/StackView.h"
#include "ui/TextView.h"

namespace corvane {

// Runs installLongPress on a cell that a shared_ptr already owns; inside a constructor no such
// owner exists yet, and the constructor body leaves this step out.
std::shared_ptr<VersionTableViewCell> VersionTableViewCell::make(CRDocumentScreenServices services) {
    auto cell = std::make_shared<VersionTableViewCell>(std::move(services));
    cell->installLongPress();
    return cell;
}

// The base class is initialised before m_services, so it reads services.themeManager while the
// parameter is still whole; the move comes after.
VersionTableViewCell::VersionTableViewCell(CRDocumentScreenServices services)
    : CRTableViewCell(services.themeManager, ui::TableViewCellStyle::Default, kReuseIdentifier),
      m_services(std::move(services)) {
    // The built-in label and image stay hidden; the stacks added at the end of the constructor
    // take their place.
    textLabel().setHidden(true);
    imageView().setHidden(true);
    auto label = [](const char* identifier) {
        auto l = std::make_shared<ui::Label>();
        l->setFont(ui::Font::systemFont(12));
        if (*identifier) l->setAccessibilityIdentifier(identifier);
        return l;
    };
    auto icon = [] {
        auto view = std::make_shared<ui::ImageView>();
        view->setFrame(ui::Rect(0, 0, 14, 14));
        return view;
    };
    auto row = [](std::vector<std::shared_ptr<ui::View>> views) {
        auto stack = std::make_shared<ui::StackView>(std::move(views));
        stack->setAxis(ui::LayoutAxis::Horizontal);
        stack->setSpacing(6);
        return stack;
    };
    m_info = std::make_shared<ui::TextView>();
    m_info->setEditable(false);
    m_info->setSelectable(false);
    m_info->setAccessibilityIdentifier("version.comment");
    m_modifiedIcon = icon();
    m_downloadedIcon = icon();
    m_confirmedIcon = icon();
    m_expirationIcon = icon();
    m_revisionIcon = icon();
    m_modified = label("version.modified");
    m_downloaded = label("version.downloaded");
    m_confirmed = label("version.confirmed");
    m_expiration = label("version.expiration");
    m_revision = label("version.revision");
    m_validFromPrompt = label("");
    m_validFrom = label("version.validFrom");
    m_exportablePrompt = label("");
    m_exportable = label("version.exportable");
    m_sizePrompt = label("");
    m_size = label("version.size");
    m_indexedPrompt = label("");
    m_indexed = label("version.indexed");
    m_searchablePrompt = label("");
    m_searchable = label("version.searchable");
    m_modifiedRow = row({m_modifiedIcon, m_modified});
    m_confirmedRow = row({m_confirmedIcon, m_confirmed});
    m_expirationRow = row({m_expirationIcon, m_expiration});
    m_validityRow = row({m_validFromPrompt, m_validFrom});
    // The downloaded and revision rows have no member because nothing hides them as a whole: the
    // download date falls back to a word, and the revision's icon and label are hidden one by one.
    auto dates = row({m_modifiedRow, row({m_downloadedIcon, m_downloaded}), m_confirmedRow, m_expirationRow,
                      row({m_revisionIcon, m_revision})});
    auto facts = row({m_validityRow, m_exportablePrompt, m_exportable, m_sizePrompt, m_size, m_indexedPrompt, m_indexed,
                      m_searchablePrompt, m_searchable});
    auto all = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{m_info, dates, facts});
    all->setAxis(ui::LayoutAxis::Vertical);
    all->setSpacing(4);
    contentView().addSubview(all);
}

// Resolves the stored ID at each call, so a version removed since setVersion yields null instead
// of a dangling pointer. Null also comes back without a context, without an ID, for an object of
// another type and for one marked deleted.
DocumentVersion* VersionTableViewCell::version() const {
    if (!m_services.mainContext || !m_version) return nullptr;
    auto found = m_services.mainContext->existingObjectWithID(*m_version);
    auto* version = found ? dynamic_cast<DocumentVersion*>(*found) : nullptr;
    return version && !version->isDeleted() ? version : nullptr;
}

void VersionTableViewCell::setVersion(DocumentVersion* version) {
    m_validFromPrompt->setText(base::localized("Valid from:"));
    m_exportablePrompt->setText(base::localized("Exportable:"));
    m_sizePrompt->setText(base::localized("Size:"));
    m_indexedPrompt->setText(base::localized("Indexed:"));
    m_searchablePrompt->setText(base::localized("Searchable:"));
    std::optional<store::ObjectID> id;
    if (version) id.emplace(version->objectID());
    // The handle is made anew just when the ID changes, while the texts below are refilled even
    // for the same ID, because the version's fields may have changed since. The comparison has to
    // come before id is moved from.
    if (id != m_version) {
        m_version = std::move(id);
        setCellEntityObject(version ? std::make_shared<CRLibraryItemHandle>(m_services.mainContext, *version) : nullptr);
    }
    if (!version) return;
    auto* document = version->document();
    auto formatter = CRDateFormatter::utcDateTimeFormatter();
    // A missing date becomes an empty string, which hides the modified row and makes the download
    // label say "never".
    auto format = [&](std::optional<base::Date> date) { return date ? formatter.stringFromDate(*date) : std::string(); };
    m_info->setText(version->versionInfoText().value_or(""));

    auto modified = format(version->modifiedDate());
    m_modified->setText(modified);
    m_modifiedIcon->setImage(CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "detailModifiedIcon"));
    m_modifiedRow->setHidden(modified.empty());

    auto downloaded = format(version->lastSyncDate());
    m_downloaded->setText(downloaded.empty() ? base::localized("never") : downloaded);
    m_downloadedIcon->setImage(CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "detailDownloadedIcon"));

    m_confirmedIcon->setImage(CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "detailConfirmedIcon"));
    // The confirmationDate wins. Without it, a local confirmation shows as pending while
    // confirmationPending is true, and as its own date when the flag is false or unset. With
    // neither date the row is hidden and its text cleared, so a reused cell keeps nothing from the
    // version before.
    if (auto date = version->confirmationDate()) {
        m_confirmed->setText(format(date));
        m_confirmedRow->setHidden(false);
    } else if (auto local = version->localConfirmationDate()) {
        m_confirmed->setText(version->confirmationPending().value_or(false) ? base::localized("pending") : format(local));
        m_confirmedRow->setHidden(false);
    } else {
        m_confirmed->setText("");
        m_confirmedRow->setHidden(true);
    }

    auto expiration = version->expirationDate();
    m_expirationIcon->setImage(CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "closeIcon"));
    m_expiration->setText(format(expiration));
    m_expirationRow->setHidden(!expiration);

    // Visibility follows this flag alone: with the flag set and no number, the icon stands beside
    // an empty label.
    bool showRevision = version->showRevisionNumber();
    m_revisionIcon->setImage(CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "revisiontagIcon"));
    m_revision->setText(version->revisionNumber().value_or(""));
    m_revision->setHidden(!showRevision);
    m_revisionIcon->setHidden(!showRevision);

    auto validity = version->validityDate();
    m_validFrom->setText(format(validity));
    m_validityRow->setHidden(!validity);

    auto yesNo = [](bool on) { return on ? std::string("YES") : std::string("NO"); };
    // Unknown is kept apart from false here: no document or an unset value gives a dash, while
    // indexed and searchable below turn unknown into NO.
    auto exportable = document ? document->isExportable() : std::nullopt;
    m_exportable->setText(exportable ? yesNo(*exportable) : "-");
    auto size = version->fileSize();
    m_size->setText(size ? CRUtilities::humanReadableSize(*size) : "-");
    m_indexed->setText(yesNo(version->isIndexed().value_or(false)));
    m_searchable->setText(yesNo(document && document->isSearchable().value_or(false)));

    // Half alpha marks a version that is not downloaded, an unset flag included. The full 1.0 has
    // to be written too, since the cell may still carry 0.5 from an earlier version.
    double alpha = version->isDownloaded().value_or(false) ? 1.0 : 0.5;
    for (ui::View* view : std::initializer_list<ui::View*>{
             m_info.get(), m_modified.get(), m_downloaded.get(), m_confirmed.get(), m_revision.get(),
             m_exportablePrompt.get(), m_exportable.get(), m_indexedPrompt.get(), m_indexed.get(), m_sizePrompt.get(),
             m_size.get(), m_searchablePrompt.get(), m_searchable.get(), m_validFromPrompt.get(), m_validFrom.get()}) {
        view->setAlpha(alpha);
        view->setNeedsDisplay();
    }
    // Taps on the comment select the row.
    m_info->setSelectable(false);
    updateColorScheme();
}

void VersionTableViewCell::updateColorScheme() {
    auto theme = currentThemeOf(m_services.themeManager);
    if (!theme) return;
    // The theme's general styling goes first; the clear background and the text colour set next
    // must replace what it chose.
    theme->customizeTextView(*m_info);
    m_info->setBackgroundColor(ui::Color::rgb(0, 0, 0, 0));
    // On the cleared background the comment takes the list's text colour.
    m_info->setTextColor(theme->colorForName("textColor"));
    for (auto* label : {m_modified.get(), m_downloaded.get(), m_confirmed.get(), m_expiration.get(), m_revision.get(),
                        m_validFromPrompt.get(), m_validFrom.get(), m_exportablePrompt.get(), m_exportable.get(),
                        m_sizePrompt.get(), m_size.get(), m_indexedPrompt.get(), m_indexed.get(),
                        m_searchablePrompt.get(), m_searchable.get()})
        theme->customizeLabel(*label);
}

} // namespace corvane
