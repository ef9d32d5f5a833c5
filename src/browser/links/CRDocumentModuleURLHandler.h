#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/modules/CRModuleProtocols.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRModuleObject;
class Folder;

// The links of the app's scheme into one document module ("documentation",
// "notices", "memos"): a document by server id or by its path in the folder
// tree, at a page (counted from 1 in the link, from 0 on screen) with a
// search text or a chapter; a folder by server id or by its names; a search
// in the module's grid, optionally in a view mode; a view mode alone. The
// target goes to the module's root screen; a link that resolves to nothing
// shows "Could not find resource: " with the resource. Main thread only.
class CRDocumentModuleURLHandler : public CRModuleURLHandler {
public:
    static constexpr const char* kClassName = "CRDocumentModuleURLHandler";

    // What the handler reaches outside itself; all required but the queue
    // (`verify` names those missing).
    struct Services {
        // The main context, where documents and folders are looked up.
        std::function<std::shared_ptr<store::ManagedObjectContext>()> mainContext;
        std::function<void(const std::string& title, const std::string& message)> showAlert;
        // Optional: runs a block on the next turn of the main queue (none:
        // the main queue itself).
        std::function<void(std::function<void()>)> dispatchToMain;

        // An error naming every required service that is not set.
        base::Result<void> verify() const;
    };

    // An error when `services` lack a required one.
    static base::Result<std::shared_ptr<CRDocumentModuleURLHandler>> create(std::string moduleName, Services services);

    // Makes the documentation module's handler ("documentation") whenever
    // the module asks for one by this class name; an error, and nothing
    // registered, when `services` lack a required one.
    static base::Result<void> registerClass(Services services);

    const std::string& modulName() const { return m_moduleName; }

    bool canOpenResource(const std::string& resource) override;
    // Accepts every resource it is offered: a link it cannot resolve is
    // reported by its own alert, never through `error`.
    bool openResourceWithQueryDictionary(const std::string& resource, const CRQueryDictionary& query,
                                         std::optional<base::Error>& error) override;
    bool canOpenFileURL(const base::URL&) override { return false; }
    bool openFileURLWithOptions(const base::URL&, const CRURLOptions&, std::optional<base::Error>&) override {
        return false;
    }

    // A link's "page": its leading integer (blanks and a sign allowed, read
    // up to the first other character; 0 without digits).
    static std::int64_t leadingInteger(const std::string& text);
    // A whole decimal integer with an optional sign within 64 bits, or none.
    static std::optional<std::int64_t> wholeInteger(const std::string& text);
    // Links count pages from 1; the screens from 0. 0 and 1 both give the
    // first page; a negative value is passed on as it is.
    static std::int64_t pageIndexForLinkPage(std::int64_t page) { return page > 0 ? page - 1 : page; }

private:
    CRDocumentModuleURLHandler(std::string moduleName, Services services);
    bool dispatch(const std::vector<std::string>& elements, const CRQueryDictionary& query);
    bool openDocumentByServerID(const CRQueryDictionary& query);
    bool openDocumentByPath(const std::string& path, const CRQueryDictionary& query);
    bool openFolderByServerID(const CRQueryDictionary& query);
    bool openFolderPath(const std::vector<std::string>& names);
    bool openSearch(const CRQueryDictionary& query);
    bool switchViewMode(const std::string& number);
    void hand(std::shared_ptr<CRModuleObject> target);
    void reportFailure(const std::string& resource);
    std::shared_ptr<store::ManagedObjectContext> context() const;

    std::string m_moduleName;
    Services m_services;
    base::SequenceChecker m_sequence{"CRDocumentModuleURLHandler"};
};

} // namespace corvane
