#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ObserverList.h"
#include "base/Result.h"
#include "peersync/chat/model/CRDittoChatDataManager.h"
#include "peersync/chat/model/CRDittoChatMessageWithUser.h"
#include "peersync/chat/model/CRDittoChatPicture.h"
#include "peersync/chat/viewmodels/CRDittoChatKeyboardChangePublisher.h"

enum class CRDittoChatMessageOperation { edit, deleteImage, deleteText, presentAttachment };

// The state and actions of the chat screen for one room: its messages with
// their senders, oldest first; the text being typed; the picture to send;
// the message being edited or viewed; the keyboard's state.
//
// What the user typed stays in `inputText` until the store has taken it: a
// failed write, or a device without a chat user id, is reported through
// `reportError` and loses nothing. Main thread; the screen rebuilds on
// `addObserver`'s calls.
class CRDittoChatViewModel : public std::enable_shared_from_this<CRDittoChatViewModel> {
public:
    struct Inputs {
        CRDittoChatDataManager* dataManager = nullptr;
        CRDittoChatRoom room;
        std::string deviceName; // the own user document's first name
        const CRDittoChatKeyboardChangePublisher* keyboard = nullptr;
        std::function<void(const base::Error&)> reportError;
    };
    static std::shared_ptr<CRDittoChatViewModel> make(Inputs inputs);

    // The sender of a message whose user document is unknown.
    static CRDittoChatUser unknownUser() { return {"unknownUserId", "UnknownUserName", ""}; }
    // Stable by `createdOn`; each message with the first user of its id.
    static std::vector<CRDittoChatMessageWithUser> pairMessagesWithUsers(std::vector<CRDittoChatMessage> messages,
                                                                         const std::vector<CRDittoChatUser>& users);

    const std::string& inputText() const { return m_inputText; }
    void setInputText(std::string text);
    const std::string& roomName() const { return m_roomName; }
    const CRDittoChatRoom& room() const { return m_room; }
    const std::vector<CRDittoChatMessageWithUser>& messagesWithUsers() const { return m_messagesWithUsers; }
    const std::optional<CRDittoChatPicture>& selectedImage() const { return m_selectedImage; }
    void setSelectedImage(std::optional<CRDittoChatPicture> image);
    bool presentAttachmentView() const { return m_presentAttachmentView; }
    const std::optional<CRDittoChatMessage>& attachmentMessage() const { return m_attachmentMessage; }
    void closeAttachmentView();
    bool presentEditingView() const { return m_presentEditingView; }
    bool isEditing() const { return m_isEditing; }
    const std::optional<std::string>& editMessageID() const { return m_editMessageID; }
    void cancelEditing();
    CRDittoChatKeyboardChangeEvent keyboardStatus() const { return m_keyboardStatus; }
    bool isSending() const { return m_sending > 0; }
    // The message the list keeps in view: the newest, after each delivery
    // and whenever the keyboard has opened.
    std::optional<std::string> scrollTarget() const;
    std::uint64_t scrollRequest() const { return m_scrollRequest; }
    // Whether this device wrote the message (the id is the sender's claim).
    bool isOwnMessage(const CRDittoChatMessage& message) const;
    const std::optional<std::string>& currentUserId() const { return m_userId; }

    void sendTextMessage();
    void sendImageMessage(std::function<void(base::Result<void>)> done = {});
    // Edit and delete only for one's own messages; viewing for any picture.
    void handleMessageOperation(CRDittoChatMessageOperation operation, const CRDittoChatMessage& message);
    base::Result<std::pair<CRDittoChatMessageWithUser, std::vector<CRDittoChatMessageWithUser>>> messagesForEditing() const;
    void saveEditedMessage(CRDittoChatMessage message);
    void deleteImageMessage(CRDittoChatMessage message);

    base::ObserverToken addObserver(std::function<void()> changed) const { return m_observers.add(std::move(changed)); }

private:
    explicit CRDittoChatViewModel(Inputs inputs);
    void start();
    void changed() { m_observers.notify(); }
    void repair();
    void report(const base::Error& error);
    void write(std::function<void(CRDittoChatService::Completion)> start, std::function<void()> onSuccess);

    Inputs m_inputs;
    CRDittoChatRoom m_room;
    std::optional<std::string> m_userId;
    std::string m_inputText;
    std::string m_roomName;
    std::vector<CRDittoChatMessageWithUser> m_messagesWithUsers;
    std::optional<std::vector<CRDittoChatMessage>> m_messages;
    std::optional<std::vector<CRDittoChatUser>> m_users;
    std::optional<CRDittoChatPicture> m_selectedImage;
    bool m_presentAttachmentView = false;
    std::optional<CRDittoChatMessage> m_attachmentMessage;
    bool m_presentEditingView = false;
    bool m_isEditing = false;
    std::optional<std::string> m_editMessageID;
    CRDittoChatKeyboardChangeEvent m_keyboardStatus = CRDittoChatKeyboardChangeEvent::unchanged;
    int m_sending = 0;
    std::uint64_t m_scrollRequest = 0;
    std::unique_ptr<docstore::QueryObserver> m_messagesObserver;
    std::unique_ptr<docstore::QueryObserver> m_usersObserver;
    std::unique_ptr<docstore::QueryObserver> m_roomObserver;
    base::ObserverToken m_keyboardToken;
    base::ObserverList<> m_observers;
};
