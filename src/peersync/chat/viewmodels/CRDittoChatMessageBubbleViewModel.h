#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"
#include "base/ObserverList.h"
#include "docstore/Store.h"
#include "peersync/chat/model/CRDittoChatMessage.h"
#include "peersync/chat/model/CRDittoChatService.h"
#include "peersync/chat/model/CRDittoChatTemporaryFile.h"

enum class CRDittoChatAttachmentType { thumbnailImage, largeImage };

// One bubble's (or one preview's) state: its message kept current from the
// store, and its pictures fetched from the store's attachments with
// progress. A fetched picture is checked to be a JPEG and written under a
// fixed name ("thumbnail.jpg", "largeImage.jpg") in a folder of its own: the
// peer's "filename" never names a file here. The folders go with the view
// model. Main thread.
class CRDittoChatMessageBubbleViewModel : public std::enable_shared_from_this<CRDittoChatMessageBubbleViewModel> {
public:
    static constexpr const char* kWarningSymbol = "square.and.arrow.up.trianglebadge.exclamationmark";

    static std::shared_ptr<CRDittoChatMessageBubbleViewModel> make(CRDittoChatMessage message, std::string messagesId,
                                                                  std::shared_ptr<CRDittoChatService> service,
                                                                  std::filesystem::path temporaryRoot);
    ~CRDittoChatMessageBubbleViewModel();

    const CRDittoChatMessage& message() const { return m_message; }
    const std::string& messagesId() const { return m_messagesId; }
    // The thumbnail's file once fetched; `thumbnailFailed` when it could not be.
    const std::optional<std::filesystem::path>& thumbnailFile() const { return m_thumbnailFile; }
    bool thumbnailFailed() const { return m_thumbnailFailed; }
    // 0 to 1; none while the store has not said how large the picture is.
    std::optional<double> thumbnailProgress() const { return m_thumbnailProgress; }
    std::optional<double> fetchProgress() const { return m_fetchProgress; }
    const std::optional<std::filesystem::path>& fileURL() const { return m_fileURL; }
    // Why the large picture cannot be shown (deleted, not a picture, ...).
    const std::optional<base::Error>& largeImageError() const { return m_largeImageError; }
    bool isFetching(CRDittoChatAttachmentType type) const {
        return type == CRDittoChatAttachmentType::thumbnailImage ? m_thumbnailFetch != nullptr : m_largeFetch != nullptr;
    }
    bool presentDeleteAlert() const { return m_presentDeleteAlert; }
    void setPresentDeleteAlert(bool on);

    // Starts a fetch unless the message has no such picture or one runs.
    void fetchAttachment(CRDittoChatAttachmentType type);
    // Ends the deliveries of running fetches (the preview closing).
    void stopFetches();

    base::ObserverToken addObserver(std::function<void()> changed) const { return m_observers.add(std::move(changed)); }

private:
    CRDittoChatMessageBubbleViewModel(CRDittoChatMessage message, std::string messagesId,
                                      std::shared_ptr<CRDittoChatService> service, std::filesystem::path temporaryRoot);
    void start();
    void changed() { m_observers.notify(); }
    void onEvent(CRDittoChatAttachmentType type, const docstore::FetchEvent& event);
    void fail(CRDittoChatAttachmentType type, base::Error error);

    CRDittoChatMessage m_message;
    std::string m_messagesId;
    std::shared_ptr<CRDittoChatService> m_service;
    std::filesystem::path m_temporaryRoot;
    std::unique_ptr<docstore::QueryObserver> m_messageObserver;
    std::unique_ptr<docstore::AttachmentFetcher> m_thumbnailFetch;
    std::unique_ptr<docstore::AttachmentFetcher> m_largeFetch;
    std::optional<std::filesystem::path> m_thumbnailFile;
    bool m_thumbnailFailed = false;
    std::optional<double> m_thumbnailProgress;
    std::optional<double> m_fetchProgress;
    std::optional<std::filesystem::path> m_fileURL;
    std::optional<base::Error> m_largeImageError;
    std::optional<CRDittoChatTemporaryFile> m_thumbnailStorage;
    std::optional<CRDittoChatTemporaryFile> m_tmpStorage;
    bool m_presentDeleteAlert = false;
    base::ObserverList<> m_observers;
};
