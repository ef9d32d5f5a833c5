#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/ObserverToken.h"
#include "peersync/chat/model/CRDittoChatErrorHandler.h"
#include "peersync/chat/viewmodels/CRDittoChatMessageBubbleViewModel.h"
#include "peersync/chat/viewmodels/CRDittoChatViewModel.h"
#include "ui/Image.h"
#include "ui/ViewController.h"

namespace ui {
class StackView;
class TextField;
class Label;
} // namespace ui

// The chat screen of one room: the message list with its bubbles, the input
// bar (text, photo, send), the edit cover for one's own message and the
// attachment preview, each with a close control; the alert of its error
// handler. Without a data manager (peer sync not running) it says the chat
// is not available. Main thread.
class CRDittoChatView : public ui::ViewController {
public:
    struct Inputs {
        CRDittoChatDataManager* dataManager = nullptr; // none: "not available"
        CRDittoChatRoom room;
        std::string deviceName;
        CRDittoChatKeyboardChangePublisher* keyboard = nullptr;
        std::filesystem::path temporaryRoot;
    };
    static std::shared_ptr<CRDittoChatView> make(Inputs inputs);
    const char* typeName() const override { return "CRDittoChatView"; }

    const std::shared_ptr<CRDittoChatViewModel>& viewModel() const { return m_viewModel; }
    CRDittoChatErrorHandler& errorHandler() { return m_errors; }
    // The message the list last brought into view.
    const std::optional<std::string>& scrolledToMessageId() const { return m_scrolledTo; }
    // The bubble's view model of a listed message (tests, the preview).
    std::shared_ptr<CRDittoChatMessageBubbleViewModel> bubble(const std::string& messageId) const;

    // The store is about to close: the screen drops everything that reaches
    // it (view model, bubbles, covers) and says the chat is not available.
    void storeStopped();

    void loadView() override;
    void viewDidLoad() override;

    // Longest text a bubble shows; a longer one is cut with an ellipsis.
    static constexpr std::size_t kMaxShownText = 4000;
    // How many of the newest messages the list shows at first, and how many
    // more each "Show earlier messages" adds.
    static constexpr std::size_t kPageOfMessages = 200;

private:
    explicit CRDittoChatView(Inputs inputs);
    void scheduleRebuild();
    void rebuildList();
    void syncInputBar();
    void showAlertIfNeeded();
    void presentEditorIfNeeded();
    void presentPreviewIfNeeded();
    std::shared_ptr<ui::View> makeBubble(const CRDittoChatMessageWithUser& item, bool last);
    std::shared_ptr<ui::View> makePicture(const CRDittoChatMessage& message);

    Inputs m_inputs;
    CRDittoChatErrorHandler m_errors;
    std::shared_ptr<CRDittoChatViewModel> m_viewModel;
    std::map<std::string, std::shared_ptr<CRDittoChatMessageBubbleViewModel>> m_bubbles;
    std::map<std::string, base::ObserverToken> m_bubbleTokens;
    std::map<std::string, std::optional<ui::Image>> m_thumbnails;
    std::shared_ptr<ui::StackView> m_list;
    std::shared_ptr<ui::TextField> m_input;
    std::shared_ptr<ui::Label> m_title;
    base::ObserverToken m_vmToken;
    base::ObserverToken m_errorToken;
    bool m_rebuildScheduled = false;
    std::size_t m_shownCount = kPageOfMessages;
    std::uint64_t m_lastScrollRequest = 0;
    std::optional<std::string> m_scrolledTo;
    std::optional<std::string> m_shownAlert;
    bool m_editorShown = false;
    bool m_previewShown = false;
};
