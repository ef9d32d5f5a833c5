/*
 * Declares a document row and the delegate that hears about its confirmation. The row keeps an ID
 * and resolves the document on demand, while its views are created once and refilled on each
 * update. Confirming passes the cell itself to the weakly held delegate, which can then ask it for
 * its document. The download observation is state of the row as well, switched by the same update
 * that shows or hides the ring.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/ui/CRTableViewCell.h"
#include "base/Date.h"
#include "base/ObserverToken.h"
#include "documents/screens/CRDocumentScreenServices.h"

namespace ui {
class Button;
class ImageView;
class Label;
class ProgressView;
class StackView;
} // namespace ui

namespace corvane {

class Document;
class DocumentViewCell;

// Told when the user confirms the document of a row.
class DocumentViewCellDelegate {
public:
    virtual ~DocumentViewCellDelegate() = default;
    virtual void executeConfirmation(DocumentViewCell& cell) = 0;
};

// The row of one document: its name, the comment and revision of its current
// version, the timestamps the operator chose, the confirm button, the
// new-document badge, a priority bar and a ring that follows its download.
class DocumentViewCell : public CRTableViewCell {
public:
    // Passed to the base cell as its reuse identifier; refer to the constant instead of retyping
    // the string.
    static constexpr const char* kReuseIdentifier = "DocmentViewCell";
    static constexpr double kProgressRingWidth = 30;

    static std::shared_ptr<DocumentViewCell> make(CRDocumentScreenServices services);
    // Public because make_shared needs access to it. Create cells through make, which also
    // installs the long press that the constructor cannot.
    explicit DocumentViewCell(CRDocumentScreenServices services);
    ~DocumentViewCell() override;
    const char* typeName() const override { return "DocumentViewCell"; }

    // The document, or null when it is gone from the store.
    Document* document() const;
    void setDocument(Document* document);
    void updateCell() override;
    void confirm();

    // Tests that a token is held, not what it contains: an empty token also counts as on.
    bool isDownloadObserverSet() const { return m_downloadObservation.has_value(); }
    void setIsDownloadObserverSet(bool on);
    void showProgress() { hideProgressRing(false); }
    void hideProgressRing(bool hidden);
    void updateProgress();
    void configureTimeStamps();
    void addTimeStampForAttribute(const std::string& name);
    bool withWarning() const;
    std::string getDocumentDownloadDate() const;
    std::string getDocumentConfirmedDate() const;
    static std::string stringForTimestamp(std::optional<base::Date> date);
    void updateColorScheme();
    void setSelected(bool selected, bool animated = false) override;
    void layoutSubviews() override;

    std::shared_ptr<DocumentViewCellDelegate> documentDelegate() const { return m_documentDelegate.lock(); }
    void setDocumentDelegate(const std::shared_ptr<DocumentViewCellDelegate>& d) { m_documentDelegate = d; }

    // The accessors from here to borderLayer return references to views that the constructor
    // creates, so they are valid from then on and for as long as the cell lives.
    ui::ImageView& iconImage() { return *m_iconImage; }
    ui::ImageView& iconBadgeImage() { return *m_badge; }
    ui::Label& displayNameLabel() { return *m_displayName; }
    ui::Label& lastVersionInfoTextLabel() { return *m_info; }
    ui::Label& revisionLabel() { return *m_revision; }
    ui::Button& confirmButton() { return *m_confirmButton; }
    ui::ProgressView& progressRing() { return *m_progressRing; }
    double progressRingWidth() const { return m_progressRingWidth; }
    ui::StackView& timestampStackView() { return *m_timestamps; }
    ui::View& borderLayer() { return *m_borderLayer; }

private:
    void layoutPriorityBar();

    CRDocumentScreenServices m_services;
    // Compared in setDocument to tell a new document from a refresh of the same one.
    std::optional<store::ObjectID> m_document;
    // Weak, so a delegate that owns the table and its rows does not form a cycle; confirm does
    // nothing once it is gone.
    std::weak_ptr<DocumentViewCellDelegate> m_documentDelegate;
    std::shared_ptr<ui::ImageView> m_iconImage, m_badge, m_revisionTag;
    std::shared_ptr<ui::Label> m_displayName, m_info, m_revision;
    std::shared_ptr<ui::Button> m_confirmButton;
    std::shared_ptr<ui::ProgressView> m_progressRing;
    std::shared_ptr<ui::StackView> m_timestamps;
    std::shared_ptr<ui::View> m_borderLayer;
    double m_progressRingWidth = 0;
    // Empty means not observing; resetting it gives up the token.
    std::optional<base::ObserverToken> m_downloadObservation;
};

} // namespace corvane
