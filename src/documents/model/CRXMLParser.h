#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Error.h"
#include "documents/model/CRXMLParserDelegate.h"

namespace base {
class DispatchQueue;
}

namespace corvane {

// The base of the catalogue readers: hands parsed items, progress, the end
// and failures to its delegate on the delivery queue (the main queue unless
// told otherwise). Documents go in batches of 11, folders one at a time.
class CRXMLParser : public std::enable_shared_from_this<CRXMLParser> {
public:
    static constexpr std::size_t kDocumentBatchThreshold = 10;

    CRXMLParser();
    virtual ~CRXMLParser();

    void setDelegate(std::weak_ptr<CRXMLParserDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<CRXMLParserDelegate> delegate() const { return m_delegate.lock(); }
    // Where hand-overs run; null hands them over at once on the calling thread.
    void setDeliveryQueue(base::DispatchQueue* queue) { m_deliveryQueue = queue; }

    // On the delivery queue's thread.
    void parsedDocument(const CRParsedItem& document);
    void parsedFolder(const CRParsedItem& folder);
    void parseEnded();
    void parseError(const base::Error& error);
    // From any thread: queues the text to the delegate.
    void reportProgress(const std::string& text);

protected:
    // Runs `task` on the delivery queue, holding the reader alive and
    // dropping the task when the reader is gone.
    void deliver(std::function<void(CRXMLParser&)> task);

private:
    std::weak_ptr<CRXMLParserDelegate> m_delegate;
    base::DispatchQueue* m_deliveryQueue;
    std::vector<CRParsedItem> m_parsedDocuments;
};

} // namespace corvane
