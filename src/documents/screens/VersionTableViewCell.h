/*
 * Declares the table row that shows one document version. make builds a cell, setVersion fills it
 * and may be called again for another version, and version() finds the object again from the
 * stored ID. The view accessors return references to views the constructor created, so they hold
 * as long as the cell does, whether or not a version is set.
 */
#pragma once

#include <memory>
#include <optional>

#include "app/ui/CRTableViewCell.h"
#include "documents/screens/CRDocumentScreenServices.h"

namespace ui {
class ImageView;
class Label;
class StackView;
class TextView;
} // namespace ui

namespace corvane {

// The row of one version on a document's detail page: its comment, dates,
// revision, and whether the document is exportable and searchable, the
// version indexed, and its size.
class VersionTableViewCell : public CRTableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "VersionTableViewCell";

    // Gives a cell on which installLongPress has run; the constructor's own body does not call it.
    static std::shared_ptr<VersionTableViewCell> make(CRDocumentScreenServices services);
    explicit VersionTableViewCell(CRDocumentScreenServices services);
    const char* typeName() const override { return "VersionTableViewCell"; }

    // The version, or null when it is gone from the store.
    DocumentVersion* version() const;
    // Refills the row even when the same version is passed again, so it also serves as a refresh.
    void setVersion(DocumentVersion* version);
    void updateColorScheme();

    ui::TextView& versionInfoTextView() { return *m_info; }
    ui::StackView& modifiedStackView() { return *m_modifiedRow; }
    ui::Label& modifiedDateLabel() { return *m_modified; }
    ui::Label& downloadedLabel() { return *m_downloaded; }
    ui::StackView& confirmedStackView() { return *m_confirmedRow; }
    ui::Label& confirmedDateLabel() { return *m_confirmed; }
    ui::StackView& expiredStackView() { return *m_expirationRow; }
    ui::Label& expirationDateLabel() { return *m_expiration; }
    ui::Label& revisionNumberLabel() { return *m_revision; }
    ui::StackView& validityStackView() { return *m_validityRow; }
    ui::Label& validFromLabel() { return *m_validFrom; }
    ui::Label& exportableLabel() { return *m_exportable; }
    ui::Label& sizeLabel() { return *m_size; }
    ui::Label& indexedLabel() { return *m_indexed; }
    ui::Label& searchableLabel() { return *m_searchable; }

private:
    CRDocumentScreenServices m_services;
    // An ID instead of a pointer, so the cell cannot be left pointing at a freed object; empty
    // until a version is set.
    std::optional<store::ObjectID> m_version;
    std::shared_ptr<ui::TextView> m_info;
    std::shared_ptr<ui::ImageView> m_modifiedIcon, m_downloadedIcon, m_confirmedIcon, m_expirationIcon, m_revisionIcon;
    std::shared_ptr<ui::Label> m_modified, m_downloaded, m_confirmed, m_expiration, m_revision, m_validFromPrompt,
        m_validFrom, m_exportablePrompt, m_exportable, m_sizePrompt, m_size, m_indexedPrompt, m_indexed,
        m_searchablePrompt, m_searchable;
    // Kept as members because setVersion hides each of these as a whole when its date is missing.
    std::shared_ptr<ui::StackView> m_modifiedRow, m_confirmedRow, m_expirationRow, m_validityRow;
};

} // namespace corvane
