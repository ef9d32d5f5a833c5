/*
 * Keeps the state behind one room's chat screen and turns the user's actions into store writes.
 * Three store observers feed it: message and user deliveries are kept apart and joined into rows
 * by repair(), while room deliveries update the room and its name. Text, edit and image-delete
 * writes go through write(), which counts the running ones, reports a failure and then notifies
 * the screen; sending a picture keeps the same count by itself. The callbacks hold a weak pointer,
 * so a delivery that comes after the view model is gone changes nothing in it.
 */
#include "peersync/chat/viewmodels/CRDittoChatViewModel.h"

#include <algorithm>
#include <iostream>

#include "base/Localization.h"
#include "peersync/chat/model/CRDittoChatErrors.h"

namespace {

// Empty text counts as blank too, because all_of is true for an empty range. Only these six ASCII
// characters count, so a non-breaking space makes a text non-blank.
bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; });
}

base::Error noUserError() {
    return CRDittoChatAppError::unknown(
        base::localized("The message was not sent: this device has no chat identity yet. Please try again."));
}

} // namespace

std::shared_ptr<CRDittoChatViewModel> CRDittoChatViewModel::make(Inputs inputs) {
    if (!inputs.dataManager) return nullptr;
    // start() has to wait until a shared_ptr owns the object: inside the constructor
    // weak_from_this() would be empty and the callbacks could not lock it.
    std::shared_ptr<CRDittoChatViewModel> vm(new CRDittoChatViewModel(std::move(inputs)));
    vm->start();
    return vm;
}

CRDittoChatViewModel::CRDittoChatViewModel(Inputs inputs) : m_inputs(std::move(inputs)), m_room(m_inputs.room) {}

void CRDittoChatViewModel::start() {
    auto& dm = *m_inputs.dataManager;
    m_userId = dm.saveCurrentUser(m_inputs.deviceName, " ");
    // An empty id is dropped so that one test of m_userId covers both cases; if kept, it would
    // make isOwnMessage() true for messages with an empty sender.
    if (m_userId && m_userId->empty()) m_userId.reset();
    auto& service = dm.p2pStore();
    std::weak_ptr<CRDittoChatViewModel> weak = weak_from_this();
    auto messages = service.observeMessages(m_room, [weak](const std::vector<CRDittoChatMessage>& m) {
        if (auto self = weak.lock()) {
            self->m_messages = m;
            self->repair();
        }
    });
    if (messages.ok()) m_messagesObserver = std::move(*messages);
    else report(messages.error());
    auto users = service.observeUsers([weak](const std::vector<CRDittoChatUser>& u) {
        if (auto self = weak.lock()) {
            self->m_users = u;
            self->repair();
        }
    });
    if (users.ok()) m_usersObserver = std::move(*users);
    auto room = service.observeRoom(m_room, [weak](const std::optional<CRDittoChatRoom>& r) {
        auto self = weak.lock();
        if (!self) return;
        // A room document replaces ours only when its collections pass the
        // check: a peer cannot move an open chat to another collection.
        if (r && r->hasAcceptableCollections() && r->messagesId == self->m_room.messagesId) self->m_room = *r;
        // The name follows the document even when its collections were refused above, and a
        // missing document empties it.
        self->m_roomName = r ? r->name : std::string();
        self->changed();
    });
    if (room.ok()) m_roomObserver = std::move(*room);
    if (m_inputs.keyboard)
        m_keyboardToken = m_inputs.keyboard->subscribe([weak](CRDittoChatKeyboardChangeEvent e) {
            auto self = weak.lock();
            if (!self) return;
            self->m_keyboardStatus = e;
            if (e == CRDittoChatKeyboardChangeEvent::didShow) ++self->m_scrollRequest;
            self->changed();
        });
}

std::vector<CRDittoChatMessageWithUser> CRDittoChatViewModel::pairMessagesWithUsers(
    std::vector<CRDittoChatMessage> messages, const std::vector<CRDittoChatUser>& users) {
    std::stable_sort(messages.begin(), messages.end(), CRDittoChatMessage::showsBefore);
    // The map points into `users`, which outlives it and is not changed here. With two users of id
    // "a" and none of id "c", a message from "a" gets the first of the two and one from "c" gets
    // unknownUser().
    std::map<std::string, const CRDittoChatUser*> byId;
    for (const auto& u : users) byId.emplace(u.id, &u); // the first of an id wins
    std::vector<CRDittoChatMessageWithUser> out;
    out.reserve(messages.size());
    for (auto& m : messages) {
        auto it = byId.find(m.userId);
        // The look-up has to come before this move, since a moved-from message no longer has a
        // dependable userId.
        out.push_back({std::move(m), it == byId.end() ? unknownUser() : *it->second});
    }
    return out;
}

void CRDittoChatViewModel::repair() {
    // An unset list means "not delivered yet", an empty one "delivered, with nothing in it".
    // Waiting for both keeps messages from showing unknown senders merely because the users came
    // second.
    if (!m_messages || !m_users) return;
    m_messagesWithUsers = pairMessagesWithUsers(*m_messages, *m_users);
    // A counter lets the screen notice a new request even when scrollTarget() still names the same
    // message.
    ++m_scrollRequest;
    changed();
}

std::optional<std::string> CRDittoChatViewModel::scrollTarget() const {
    if (m_messagesWithUsers.empty()) return std::nullopt;
    return m_messagesWithUsers.back().message.id;
}

// Without a user id no message counts as own, which also turns off editing and deleting in
// handleMessageOperation().
bool CRDittoChatViewModel::isOwnMessage(const CRDittoChatMessage& message) const {
    return m_userId && message.userId == *m_userId;
}

void CRDittoChatViewModel::setInputText(std::string text) {
    // Setting the same text again notifies nobody, so a text field that writes its value back
    // during a rebuild starts no endless round.
    if (text == m_inputText) return;
    m_inputText = std::move(text);
    changed();
}

void CRDittoChatViewModel::setSelectedImage(std::optional<CRDittoChatPicture> image) {
    m_selectedImage = std::move(image);
    changed();
}

void CRDittoChatViewModel::closeAttachmentView() {
    m_presentAttachmentView = false;
    m_attachmentMessage.reset();
    changed();
}

void CRDittoChatViewModel::cancelEditing() {
    m_editMessageID.reset();
    m_isEditing = false;
    m_presentEditingView = false;
    changed();
}

void CRDittoChatViewModel::report(const base::Error& error) {
    std::cout << "Caught error: " << error.localizedDescription() << std::endl;
    if (m_inputs.reportError) m_inputs.reportError(error);
}

// Counts instead of setting a flag because writes may overlap: with two running, the end of the
// first leaves m_sending at 1 and isSending() still true.
void CRDittoChatViewModel::write(std::function<void(CRDittoChatService::Completion)> start,
                                 std::function<void()> onSuccess) {
    ++m_sending;
    changed();
    std::weak_ptr<CRDittoChatViewModel> weak = weak_from_this();
    start([weak, onSuccess = std::move(onSuccess)](base::Result<void> r) {
        auto self = weak.lock();
        if (!self) return;
        --self->m_sending;
        if (r.ok()) {
            // Runs before changed(), so observers see the lowered count and the effect of the
            // success in one notification.
            if (onSuccess) onSuccess();
        } else {
            self->report(r.error());
        }
        self->changed();
    });
}

void CRDittoChatViewModel::sendTextMessage() {
    if (m_inputText.empty()) return;
    if (!m_userId) return report(noUserError());
    // The text, room and user id are copied now, so typing or a room delivery during the write
    // does not alter what is sent.
    const std::string text = m_inputText;
    const CRDittoChatRoom room = m_room;
    const std::string userId = *m_userId;
    auto service = m_inputs.dataManager->service();
    std::weak_ptr<CRDittoChatViewModel> weak = weak_from_this();
    write([service, room, text, userId](auto done) { service->createMessage(room, text, userId, std::move(done)); },
          [weak, text] {
              // Only what was sent leaves the input: text typed meanwhile stays.
              if (auto self = weak.lock(); self && self->m_inputText == text) self->m_inputText.clear();
          });
}

// `done` is called on each path: with an error when no picture is chosen, otherwise with the
// store's result, even if the view model has gone by then.
void CRDittoChatViewModel::sendImageMessage(std::function<void(base::Result<void>)> done) {
    if (!m_selectedImage) {
        auto e = CRDittoChatAttachmentError::make(CRDittoChatAttachmentError::Code::libraryImageFail);
        report(e);
        if (done) done(e);
        return;
    }
    auto service = m_inputs.dataManager->service();
    const CRDittoChatRoom room = m_room;
    // A copy is sent and the selection stays until the store reports success, so after a failure
    // the same picture can be sent again.
    CRDittoChatPicture picture = *m_selectedImage;
    ++m_sending;
    changed();
    std::weak_ptr<CRDittoChatViewModel> weak = weak_from_this();
    service->createImageMessage(room, std::move(picture), [weak, done](base::Result<void> r) {
        auto self = weak.lock();
        if (self) {
            --self->m_sending;
            if (r.ok()) self->m_selectedImage.reset();
            else self->report(r.error());
            self->changed();
        }
        if (done) done(r);
    });
}

void CRDittoChatViewModel::handleMessageOperation(CRDittoChatMessageOperation operation,
                                                  const CRDittoChatMessage& message) {
    switch (operation) {
    case CRDittoChatMessageOperation::edit:
        if (!isOwnMessage(message)) return;
        m_editMessageID = message.id;
        m_isEditing = true;
        m_presentEditingView = true;
        changed();
        return;
    case CRDittoChatMessageOperation::deleteText: {
        if (!isOwnMessage(message)) return;
        CRDittoChatMessage copy = message;
        // The message stays in the list with this text in place of its own, and is saved like any
        // edit.
        copy.text = base::localized("[text deleted by sender]");
        saveEditedMessage(std::move(copy));
        return;
    }
    case CRDittoChatMessageOperation::deleteImage:
        if (!isOwnMessage(message)) return;
        deleteImageMessage(message);
        return;
    case CRDittoChatMessageOperation::presentAttachment:
        if (!message.isImageMessage()) return;
        m_attachmentMessage = message;
        m_presentAttachmentView = true;
        changed();
        return;
    }
}

// Gives the edited message and the rows from the oldest up to and including it; the + 1 is there
// because the end of a range is exclusive. An edited message at index 2 gives three rows. With no
// edit running, or the message gone from the list, the result is an error.
base::Result<std::pair<CRDittoChatMessageWithUser, std::vector<CRDittoChatMessageWithUser>>>
CRDittoChatViewModel::messagesForEditing() const {
    if (m_editMessageID)
        for (std::size_t i = 0; i < m_messagesWithUsers.size(); ++i)
            if (m_messagesWithUsers[i].message.id == *m_editMessageID)
                return std::make_pair(m_messagesWithUsers[i], std::vector<CRDittoChatMessageWithUser>(
                                                                  m_messagesWithUsers.begin(),
                                                                  m_messagesWithUsers.begin() + std::ptrdiff_t(i) + 1));
    return CRDittoChatAppError::unknown("could not find message with id: " + m_editMessageID.value_or("nil"));
}

void CRDittoChatViewModel::saveEditedMessage(CRDittoChatMessage message) {
    // Saving an edit that leaves nothing but white space has the same result as deleting the text.
    if (blank(message.text)) message.text = base::localized("[text deleted by sender]");
    auto service = m_inputs.dataManager->service();
    const CRDittoChatRoom room = m_room;
    std::weak_ptr<CRDittoChatViewModel> weak = weak_from_this();
    // Editing ends once the store has the change; a failure keeps the edit
    // screen open with the text, and says why.
    write([service, room, message](auto done) { service->saveEditedTextMessage(message, room, std::move(done)); },
          [weak] {
              if (auto self = weak.lock()) {
                  self->m_editMessageID.reset();
                  self->m_isEditing = false;
                  self->m_presentEditingView = false;
              }
          });
}

void CRDittoChatViewModel::deleteImageMessage(CRDittoChatMessage message) {
    message.text = base::localized("[image deleted by sender]");
    // Both tokens are cleared, so the message handed to the service refers to no picture any more.
    message.largeImageToken.reset();
    message.thumbnailImageToken.reset();
    auto service = m_inputs.dataManager->service();
    const CRDittoChatRoom room = m_room;
    write([service, room, message](auto done) { service->saveDeletedImageMessage(message, room, std::move(done)); },
          {});
}
