#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "base/OperationQueue.h"
#include "store/ObjectID.h"
#include "viewers/formats/CRFullTextSearchResult.h"

namespace base {
class DispatchQueue;
}

namespace corvane {

class Briefing;

class CRBriefingFullTextSearchDelegate {
public:
    virtual ~CRBriefingFullTextSearchDelegate() = default;
    virtual void didStartSearchForTerm(const std::string&) {}
    // `briefingDocument`: the BriefingDocument whose file matched; called
    // on a thread of the search queue.
    virtual void didFindTextInBriefingDocument(const std::string& term, const store::ObjectID& briefingDocument,
                                               const CRFullTextSearchResult& result) {}
    // Called on the callback queue once every file was searched (also after
    // a cancel).
    virtual void didFinishSearchForTerm(const std::string&) {}
};

// Searches the files of one briefing for a term, case-insensitively, in the
// text of each file read as HTML: up to four files at a time, one hit per
// file with the number of its text nodes that hold the term. The term is
// compared in code, so quotes or brackets in it are plain text.
class CRBriefingFullTextSearch : public std::enable_shared_from_this<CRBriefingFullTextSearch> {
public:
    static constexpr int kMaxConcurrentFiles = 4;

    struct File {
        std::string path;
        store::ObjectID briefingDocument;
    };

    static std::shared_ptr<CRBriefingFullTextSearch> make(std::vector<File> files, std::string searchTerm,
                                                          base::DispatchQueue& callbackQueue);
    // The files of a briefing, section by section: its package folder joined
    // with each document's ARINC file name. A name that would leave the
    // folder is skipped. Call on the briefing's context's queue.
    static std::vector<File> filesOfBriefing(const Briefing& briefing, const std::string& packageFolder);

    void setDelegate(std::weak_ptr<CRBriefingFullTextSearchDelegate> delegate) { m_delegate = std::move(delegate); }
    const std::string& searchTerm() const { return m_searchTerm; }
    void startSearch();
    void cancelSearch();
    void waitUntilFinished() { m_searchQueue.waitUntilAllOperationsAreFinished(); }

private:
    CRBriefingFullTextSearch(std::vector<File> files, std::string searchTerm, base::DispatchQueue& callbackQueue);
    void finish();

    std::vector<File> m_files;
    std::string m_searchTerm;
    base::DispatchQueue& m_callbackQueue;
    std::weak_ptr<CRBriefingFullTextSearchDelegate> m_delegate;
    base::OperationQueue m_searchQueue;
    base::ObserverToken m_countToken;
};

} // namespace corvane
