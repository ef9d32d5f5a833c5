/*
 * Gathers parsed documents into batches for the delegate and passes folders, the end and errors on
 * at once, on the calling thread. reportProgress() goes through deliver() itself; the other
 * hand-overs count on being called on the delivery queue already. The delegate is locked anew for
 * each call, and what is handed over without one is dropped.
 */
#include "documents/model/CRXMLParser.h"

#include "base/DispatchQueue.h"

namespace corvane {

CRXMLParser::CRXMLParser() : m_deliveryQueue(&base::DispatchQueue::main()) {}

CRXMLParser::~CRXMLParser() = default;

void CRXMLParser::parsedDocument(const CRParsedItem& document) {
    m_parsedDocuments.push_back(document);
    // Tested after the push, so the eleventh document sends the batch.
    if (m_parsedDocuments.size() > kDocumentBatchThreshold) {
        auto batch = std::move(m_parsedDocuments);
        m_parsedDocuments.clear();
        if (auto d = delegate()) d->parserDidParseDocuments(*this, batch);
    }
}

void CRXMLParser::parsedFolder(const CRParsedItem& folder) {
    if (auto d = delegate()) d->parserDidParseFolders(*this, {folder});
}

void CRXMLParser::parseEnded() {
    // The rest, at most ten documents, goes out before the end is told.
    if (!m_parsedDocuments.empty()) {
        auto batch = std::move(m_parsedDocuments);
        m_parsedDocuments.clear();
        if (auto d = delegate()) d->parserDidParseDocuments(*this, batch);
    }
    if (auto d = delegate()) d->parserDidEndParsingData(*this);
}

void CRXMLParser::parseError(const base::Error& error) {
    if (auto d = delegate()) d->parserDidFailWithError(*this, error);
}

void CRXMLParser::reportProgress(const std::string& text) {
    deliver([text](CRXMLParser& self) {
        if (auto d = self.delegate()) d->parserReportsProgress(self, text);
    });
}

void CRXMLParser::deliver(std::function<void(CRXMLParser&)> task) {
    if (!m_deliveryQueue) {
        task(*this);
        return;
    }
    std::weak_ptr<CRXMLParser> weak = weak_from_this();
    if (weak.expired()) {
        // Not owned by a shared pointer: nothing can keep it alive for later.
        return;
    }
    // The queue holds just a weak pointer; the reader is locked while the task runs.
    m_deliveryQueue->async([weak, task = std::move(task)] {
        if (auto self = weak.lock()) task(*self);
    });
}

} // namespace corvane
