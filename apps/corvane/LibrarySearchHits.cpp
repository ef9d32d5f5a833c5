#include "LibrarySearchHits.h"

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "pdf/Document.h"
#include "ui/MainThread.h"
#include "viewers/screens/CRPDFSnippet.h"

namespace corvane {

std::shared_ptr<LibrarySearchHits> LibrarySearchHits::make() {
    auto hits = std::shared_ptr<LibrarySearchHits>(new LibrarySearchHits());
    hits->m_queue = base::DispatchQueue::makeSerial("LibrarySearchHits");
    return hits;
}

std::optional<CRDocumentSearchHit> LibrarySearchHits::readFirstHit(const std::string& filePath, const std::string& text) {
    auto document = pdf::Document::open(filePath);
    if (!document.ok()) return std::nullopt;
    auto found = document.value()->search(text, false, 1);
    if (!found.ok() || found.value().empty()) return std::nullopt;
    const int page = found.value().front().pageIndex;
    CRDocumentSearchHit hit;
    hit.place = base::localized("Page") + " " + std::to_string(page + 1);
    auto pageText = document.value()->pageText(page);
    auto snippet = pageText.ok() ? CRPDFSnippet::around(CRPDFSnippet::oneLine(pageText.value()), text)
                                 : CRPDFSnippet{};
    if (snippet.empty()) {
        // The page's text reads the words otherwise than the search found them: the page alone.
        hit.match = text;
        return hit;
    }
    hit.before = (snippet.cutBefore ? "… " : "") + snippet.before;
    hit.match = snippet.match;
    hit.after = snippet.after + (snippet.cutAfter ? " …" : "");
    return hit;
}

void LibrarySearchHits::firstHit(Kind kind, const std::string& filePath, const std::string&, const std::string& text,
                                 Completion done) {
    ui::checkMainThread("LibrarySearchHits::firstHit");
    if (!done) return;
    if (kind != Kind::PDF || filePath.empty() || text.empty()) {
        done(std::nullopt);
        return;
    }
    std::string key = filePath + '\n' + text;
    if (auto kept = m_kept.find(key); kept != m_kept.end()) {
        done(kept->second);
        return;
    }
    auto& waiting = m_waiting[key];
    waiting.push_back(std::move(done));
    if (waiting.size() > 1) return;
    std::weak_ptr<LibrarySearchHits> weak = weak_from_this();
    m_queue->async([weak, key, filePath, text] {
        auto hit = readFirstHit(filePath, text);
        base::DispatchQueue::main().async([weak, key, hit = std::move(hit)] {
            auto self = weak.lock();
            if (!self) return;
            if (self->m_kept.size() >= kMaxKept) self->m_kept.clear();
            self->m_kept[key] = hit;
            auto waiting = std::move(self->m_waiting[key]);
            self->m_waiting.erase(key);
            // The rows may ask again from inside their answer: they find it kept.
            for (auto& done : waiting) done(hit);
        });
    });
}

} // namespace corvane
