/*
 * Notices around a full-text search; both default to doing nothing, so overriding is optional.
 */
#pragma once

namespace corvane {

class CRDocumentationFullTextSearchDelegate {
public:
    virtual ~CRDocumentationFullTextSearchDelegate() = default;
    virtual void didStartFullTextSearch() {}
    virtual void didFinishFullTextSearch() {}
};

} // namespace corvane
