#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/ObserverToken.h"
#include "browser/grid/CRDocumentGridViewCell.h"
#include "browser/grid/CRDocumentListConfiguration.h"
#include "browser/grid/CRDocumentSearchHits.h"
#include "ui/View.h"

namespace ui {
class Button;
class ImageView;
class Label;
class ProgressView;
class StackView;
} // namespace ui

namespace corvane {

class Document;

// The content of one row of a document list: icon with the "new" badge and
// the favourite mark, the display name, the latest version's info text and
// revision, the timestamp lines, the confirm button, the download ring and the priority bar. Made
// from a configuration; like the tile it reads its document's state 0.1 s
// after each configuration, looking the document up again then.
class CRDocumentContentListView : public ui::View {
public:
    CRDocumentContentListView(const CRDocumentListConfiguration& configuration,
                              const CRDocumentCellEnvironment& environment);
    const char* typeName() const override { return "CRDocumentContentListView"; }

    const std::optional<CRDocumentListConfiguration>& configuration() const { return m_configuration; }
    void applyConfiguration(const CRDocumentListConfiguration& configuration);
    void setEnvironment(const CRDocumentCellEnvironment& environment) { m_environment = environment; }
    void updateContent();
    void confirmButtonAction();

    ui::Label& displayNameLabel() { return *m_name; }
    ui::Label& lastVersionInfoTextLabel() { return *m_info; }
    ui::Label& revisionLabel() { return *m_revision; }
    ui::Button& confirmButton() { return *m_confirm; }
    ui::ImageView& iconImageView() { return *m_icon; }
    ui::ImageView& iconBadgeImageView() { return *m_badge; }
    ui::ImageView& favoriteImageView() { return *m_favorite; }
    ui::ProgressView& downloadProgressView() { return *m_progress; }
    ui::View& borderLayer() { return *m_border; }

private:
    Document* resolveDocument() const;
    void scheduleContentUpdate();
    // The timestamp lines the setting `documentCellTimestamps` names, built anew.
    void updateTimestamps(Document* document);
    // The first hit of the full-text search the list shows, asked for once per document and text.
    void updateSearchHit(Document* document);
    void showSearchHit(const std::optional<CRDocumentSearchHit>& hit);
    struct HitKey {
        store::ObjectID document;
        std::string text;
        bool operator==(const HitKey&) const = default;
    };

    std::optional<CRDocumentListConfiguration> m_configuration;
    CRDocumentCellEnvironment m_environment;
    std::shared_ptr<ui::ImageView> m_icon, m_badge, m_favorite;
    std::shared_ptr<ui::Label> m_name, m_info, m_revision;
    std::shared_ptr<ui::Button> m_confirm;
    std::shared_ptr<ui::ProgressView> m_progress;
    std::shared_ptr<ui::View> m_border;
    std::shared_ptr<ui::StackView> m_main, m_meta, m_hit;
    std::shared_ptr<ui::Label> m_hitPlace, m_hitBefore, m_hitMatch, m_hitAfter;
    std::optional<HitKey> m_hitFor;
    // The document whose state the row last drew in full.
    std::optional<store::ObjectID> m_drawnDocument;
    base::ObserverToken m_themeObserver;
};

} // namespace corvane
