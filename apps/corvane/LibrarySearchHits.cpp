/*
 * Finds the first place where a searched text stands in a PDF or an unpacked HTML manual, and
 * shapes it into a place name with the words around it. A request on the main thread is answered
 * at once from the kept answers, or joins those waiting for the same key; the first to wait starts
 * one read on the serial queue. The result returns to the main queue, where it is kept and handed
 * to everyone waiting. Both maps are touched only on the main thread, so they need no lock.
 */
#include "LibrarySearchHits.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "pdf/Document.h"
#include "ui/MainThread.h"
#include "viewers/formats/CRHTMLText.h"
#include "viewers/formats/CRTOCNode.h"
#include "viewers/formats/CRXMLTOCManager.h"
#include "viewers/screens/CRPDFSnippet.h"

namespace corvane {

std::shared_ptr<LibrarySearchHits> LibrarySearchHits::make() {
    auto hits = std::shared_ptr<LibrarySearchHits>(new LibrarySearchHits());
    hits->m_queue = base::DispatchQueue::makeSerial("LibrarySearchHits");
    return hits;
}

// Answers nothing when the file does not open, the search fails or no match is found; the caller
// cannot tell these apart.
std::optional<CRDocumentSearchHit> LibrarySearchHits::readFirstHit(const std::string& filePath, const std::string& text) {
    auto document = pdf::Document::open(filePath);
    if (!document.ok()) return std::nullopt;
    auto found = document.value()->search(text, false, 1);
    if (!found.ok() || found.value().empty()) return std::nullopt;
    const int page = found.value().front().pageIndex;
    CRDocumentSearchHit hit;
    // The page index counts from zero and the label from one: index 0 is shown as page 1.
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

std::optional<CRDocumentSearchHit> LibrarySearchHits::readFirstHTMLZipHit(const std::string& workingFolder,
                                                                         const std::string& text) {
    namespace fs = std::filesystem;
    // The chapters in the order of the table of contents; the first whose
    // page holds the text is the place, as the reader opens it.
    CRXMLTOCManager toc((fs::path(workingFolder) / CRXMLTOCManager::kTOCFileName).string(), {});
    if (!toc.parseCRTOC()) return std::nullopt;
    std::optional<CRDocumentSearchHit> found;
    std::vector<std::string> read;
    // Visits a node before its children. The check at the head of each turn also ends the outer
    // loops once a child further down has given the hit.
    std::function<void(const std::vector<std::shared_ptr<CRTOCNode>>&)> walk = [&](auto& nodes) {
        for (auto& node : nodes) {
            if (found) return;
            // An entry may point inside a page: "ch2.html#s3" becomes "ch2.html". Without a '#'
            // the whole name stays.
            std::string file = node->nodeFile.substr(0, node->nodeFile.find('#'));
            // Several entries can share one page. It is read for the first of them only, so that
            // entry's title names the place.
            if (!file.empty() && std::find(read.begin(), read.end(), file) == read.end()) {
                read.push_back(file);
                auto snippet = CRPDFSnippet::around(
                    CRPDFSnippet::oneLine(CRHTMLText::textOfFile((fs::path(workingFolder) / file).string())), text);
                if (!snippet.empty()) {
                    CRDocumentSearchHit hit;
                    hit.place = node->nodeTitle.empty() ? file : node->nodeTitle;
                    hit.before = (snippet.cutBefore ? "… " : "") + snippet.before;
                    hit.match = snippet.match;
                    hit.after = snippet.after + (snippet.cutAfter ? " …" : "");
                    found = hit;
                    return;
                }
            }
            walk(node->childNodes);
        }
    };
    walk(toc.rootNodes());
    return found;
}

void LibrarySearchHits::firstHit(Kind kind, const std::string& filePath, const std::string& workingFolder,
                                 const std::string& text, Completion done) {
    ui::checkMainThread("LibrarySearchHits::firstHit");
    if (!done) return;
    const bool readable = kind == Kind::PDF ? !filePath.empty() : !workingFolder.empty();
    if (!readable || text.empty()) {
        done(std::nullopt);
        return;
    }
    std::string key = (kind == Kind::PDF ? filePath : workingFolder) + '\n' + text;
    // A search that found nothing is kept too, so it is answered here without opening the file
    // again.
    if (auto kept = m_kept.find(key); kept != m_kept.end()) {
        done(kept->second);
        return;
    }
    auto& waiting = m_waiting[key];
    waiting.push_back(std::move(done));
    // A second request for the same key only waits: the read already under way answers both.
    if (waiting.size() > 1) return;
    std::weak_ptr<LibrarySearchHits> weak = weak_from_this();
    m_queue->async([weak, key, kind, filePath, workingFolder, text] {
        auto hit = kind == Kind::PDF ? readFirstHit(filePath, text) : readFirstHTMLZipHit(workingFolder, text);
        base::DispatchQueue::main().async([weak, key, hit = std::move(hit)] {
            // If the object has gone, its waiting callbacks went with it and none is called.
            auto self = weak.lock();
            if (!self) return;
            // With 512 answers kept, the next one empties the map and then stands in it alone.
            if (self->m_kept.size() >= kMaxKept) self->m_kept.clear();
            self->m_kept[key] = hit;
            // Taken out of the map before the calls, because a callback may ask for another text
            // and change m_waiting while the loop runs.
            auto waiting = std::move(self->m_waiting[key]);
            self->m_waiting.erase(key);
            // The rows may ask again from inside their answer: they find it kept.
            for (auto& done : waiting) done(hit);
        });
    });
}

} // namespace corvane
