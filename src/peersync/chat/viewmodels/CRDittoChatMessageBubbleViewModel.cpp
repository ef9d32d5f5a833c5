/*
 * Keeps one message current and fetches its thumbnail and large picture into temporary files.
 * fetchAttachment starts a fetch, and its events come back on the main queue to onEvent, which
 * records progress, a file or a failure and then notifies the observers. The two kinds have
 * separate fetchers, progress and folders, so they can run side by side. The folders live as long
 * as this object, and a file path taken from it is good no longer than that.
 */
#include "peersync/chat/viewmodels/CRDittoChatMessageBubbleViewModel.h"

#include <iostream>

#include "peersync/chat/model/CRDittoChatErrors.h"
#include "peersync/chat/model/CRDittoChatPicture.h"

using Code = CRDittoChatAttachmentError::Code;

// Made in two steps because start needs weak_from_this, which is still empty while the constructor
// runs.
std::shared_ptr<CRDittoChatMessageBubbleViewModel> CRDittoChatMessageBubbleViewModel::make(
    CRDittoChatMessage message, std::string messagesId, std::shared_ptr<CRDittoChatService> service,
    std::filesystem::path temporaryRoot) {
    std::shared_ptr<CRDittoChatMessageBubbleViewModel> vm(new CRDittoChatMessageBubbleViewModel(
        std::move(message), std::move(messagesId), std::move(service), std::move(temporaryRoot)));
    vm->start();
    return vm;
}

CRDittoChatMessageBubbleViewModel::CRDittoChatMessageBubbleViewModel(CRDittoChatMessage message, std::string messagesId,
                                                                     std::shared_ptr<CRDittoChatService> service,
                                                                     std::filesystem::path temporaryRoot)
    : m_message(std::move(message)), m_messagesId(std::move(messagesId)), m_service(std::move(service)),
      m_temporaryRoot(std::move(temporaryRoot)) {}

// Fetches are stopped before the folders go. A failed cleanup is only logged, since a destructor
// has nobody to return it to.
CRDittoChatMessageBubbleViewModel::~CRDittoChatMessageBubbleViewModel() {
    stopFetches();
    for (auto* storage : {&m_thumbnailStorage, &m_tmpStorage})
        if (*storage && !(*storage)->deleteDirectory().ok())
            std::cout << "MessageBubbleVM.deinit: Error: "
                      << CRDittoChatAttachmentError::make(Code::tmpStorageCleanupFail).localizedDescription() << std::endl;
}

// Without a service the message stays as given and nothing is fetched. The same holds for updates
// if observing fails: the bubble then shows the message it was made with.
void CRDittoChatMessageBubbleViewModel::start() {
    if (!m_service) return;
    std::weak_ptr<CRDittoChatMessageBubbleViewModel> weak = weak_from_this();
    auto observer = m_service->observeMessage(m_message.id, m_messagesId, [weak](const CRDittoChatMessage& m) {
        auto self = weak.lock();
        if (!self) return;
        // Equality ignores the references, yet the large picture arriving
        // must refresh the bubble: compare them too.
        if (m == self->m_message && m.sameAttachments(self->m_message)) return;
        self->m_message = m;
        self->changed();
    });
    if (observer.ok()) m_messageObserver = std::move(*observer);
}

void CRDittoChatMessageBubbleViewModel::setPresentDeleteAlert(bool on) {
    m_presentDeleteAlert = on;
    changed();
}

void CRDittoChatMessageBubbleViewModel::stopFetches() {
    if (m_thumbnailFetch) m_thumbnailFetch->stop();
    if (m_largeFetch) m_largeFetch->stop();
    m_thumbnailFetch.reset();
    m_largeFetch.reset();
}

// Does nothing, and notifies nobody, when the message has no such attachment or that fetch is
// already running.
void CRDittoChatMessageBubbleViewModel::fetchAttachment(CRDittoChatAttachmentType type) {
    const bool thumb = type == CRDittoChatAttachmentType::thumbnailImage;
    const auto& token = thumb ? m_message.thumbnailImageToken : m_message.largeImageToken;
    if (!token || !m_service || isFetching(type)) return;
    // A new try drops the old error, so that the preview shows progress again. A failed thumbnail
    // keeps its mark until a later fetch succeeds.
    if (!thumb) m_largeImageError.reset();
    std::weak_ptr<CRDittoChatMessageBubbleViewModel> weak = weak_from_this();
    auto fetcher = m_service->store().queries().fetchAttachment(
        *token, base::DispatchQueue::main(), [weak, type](const docstore::FetchEvent& e) {
            if (auto self = weak.lock()) self->onEvent(type, e);
        });
    (thumb ? m_thumbnailFetch : m_largeFetch) = std::move(fetcher);
    changed();
}

// The list needs only a mark for a failed thumbnail, while the preview shows the large picture's
// error as text. Observers are not told here; onEvent does that once at its end.
void CRDittoChatMessageBubbleViewModel::fail(CRDittoChatAttachmentType type, base::Error error) {
    std::cout << "MessageBubbleVM.ImageAttachmentFetcher.failure: " << error.localizedDescription() << std::endl;
    if (type == CRDittoChatAttachmentType::thumbnailImage) m_thumbnailFailed = true;
    else m_largeImageError = std::move(error);
}

// A progress event returns early; the other kinds end the fetch. Its fetcher is released before
// the observers are told, so they do not see an ended fetch as running.
void CRDittoChatMessageBubbleViewModel::onEvent(CRDittoChatAttachmentType type, const docstore::FetchEvent& event) {
    const bool thumb = type == CRDittoChatAttachmentType::thumbnailImage;
    if (auto* p = std::get_if<docstore::FetchProgress>(&event)) {
        // A total of 0 says nothing of how far the fetch is: no fraction.
        if (p->total <= 0) return;
        // 512 of 2048 bytes give 0.25; the clamp holds the result at 1 if more arrives than was
        // announced.
        const double fraction = std::clamp(double(p->received) / double(p->total), 0.0, 1.0);
        (thumb ? m_thumbnailProgress : m_fetchProgress) = fraction;
        changed();
        return;
    }
    (thumb ? m_thumbnailFetch : m_largeFetch).reset();
    if (auto* done = std::get_if<docstore::FetchCompleted>(&event)) {
        auto data = done->data();
        if (!data.ok()) {
            std::cout << "fetch(with:from:onProgress:onComplete:) ERROR: " << data.error().localizedDescription() << std::endl;
            fail(type, CRDittoChatAttachmentError::unknown());
        } else if (!CRDittoChatJpeg::decode(*data).ok()) {
            // Bytes that are not a picture end the fetch with an error, never
            // a preview waiting for ever.
            fail(type, CRDittoChatAttachmentError::make(Code::imageDataFail));
        } else {
            // Decoding above was only a test. The bytes are stored as they came, not encoded
            // again.
            auto storage = CRDittoChatTemporaryFile::create(m_temporaryRoot, thumb ? "thumbnail.jpg" : "largeImage.jpg");
            if (!storage.ok()) {
                std::cout << "ImageAttachmentFetcher.onComplete.success ERROR creating tmpStorage" << std::endl;
                fail(type, storage.error());
            } else if (!storage->write(*data).ok()) {
                // The folder is removed here because it never reaches a slot, and the destructor
                // cleans up only the slots.
                std::cout << "ImageAttachmentFetcher.onComplete: Error writing JPG attachment data to file at path: "
                          << storage->fileURL().string() << " --> Return" << std::endl;
                (void)storage->deleteDirectory();
                fail(type, CRDittoChatAttachmentError::make(Code::tmpStorageWriteFail));
            } else {
                auto& slot = thumb ? m_thumbnailStorage : m_tmpStorage;
                // A repeated fetch replaces the earlier folder, which nothing would delete once
                // the slot is overwritten.
                if (slot) (void)slot->deleteDirectory();
                slot = *storage;
                if (thumb) {
                    m_thumbnailFile = storage->fileURL();
                    m_thumbnailFailed = false;
                    m_thumbnailProgress = 1.0;
                } else {
                    m_fileURL = storage->fileURL();
                    m_fetchProgress = 1.0;
                }
            }
        }
    } else if (std::holds_alternative<docstore::FetchDeleted>(event)) {
        fail(type, CRDittoChatAttachmentError::make(Code::deleted));
    } else if (auto* failed = std::get_if<docstore::FetchFailed>(&event)) {
        // Unlike the other failures, this one carries the store's own description on to whoever
        // shows the error.
        fail(type, CRDittoChatAttachmentError::unknown(failed->error.localizedDescription()));
    }
    changed();
}
