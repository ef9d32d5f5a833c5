#pragma once

#include <optional>
#include <string>

namespace store {
class ManagedObject;
}

namespace corvane {

class BriefingDocument;

// What the details pane of an open briefing shows: the briefing's summary
// (the detail is a Briefing) or one of its sections (a BriefingSection), in
// whichever viewer the section's kind asks for. The detail is held by object
// id and looked up at each use, so a viewer never keeps a record alive.
class SubstitutableDetailViewController {
public:
    virtual ~SubstitutableDetailViewController() = default;

    virtual store::ManagedObject* briefingDetail() const = 0;
    virtual void setBriefingDetail(store::ManagedObject* detail) = 0;
    // The contents list's search term, which a viewer may mark in its page.
    virtual const std::optional<std::string>& searchTerm() const = 0;
    virtual void setSearchTerm(std::optional<std::string> term) = 0;
    // Shows one document of the shown section (the summary ignores it).
    virtual void openBriefingDocument(const BriefingDocument& document) = 0;
};

} // namespace corvane
