/*
 * Fills a test store with folders, documents and favourites for tests of the document lists, and
 * gives each test settings of its own. The helpers insert into the fixture's context and do not
 * save it, so a test that reads through another context has to save first.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Favorite.h"
#include "documents/model/Folder.h"
#include "src/app/model/ModelTestSupport.h"

namespace browsertest {

// A small library over the whole model, with settings of its own: a folder
// tree with a document group, a notices sub-folder and a memo folder, and
// documents that differ in exactly the things the document lists filter on.
class LibraryFixture : public modeltest::StoreFixture {
protected:
    // The base runs first because the lines after it use the folder and paths it provides. A
    // fixture that overrides SetUp again must call this one before using preferences.
    void SetUp() override {
        modeltest::StoreFixture::SetUp();
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        preferences = std::make_unique<corvane::CRPreferences>(defaults.get(), paths, paths.openKeychain());
    }

    // The id also serves as name and menu name. Without a parent the folder is at the top level.
    corvane::Folder* makeFolder(const std::string& id, corvane::Folder* parent = nullptr) {
        auto* f = context->insertNewObject<corvane::Folder>(corvane::Folder::kEntityName);
        f->setFolderID(id);
        f->setFolderName(id);
        f->setFolderMenuName(id);
        f->setParentFolder(parent);
        return f;
    }

    // The version counts as downloaded and indexed, so a test of missing downloads has to clear
    // that flag. With withVersion false, no last version is set.
    corvane::Document* makeDocument(corvane::Folder* parent, const std::string& displayName,
                                    const std::string& fileName, bool withVersion = true) {
        auto* d = context->insertNewObject<corvane::Document>(corvane::Document::kEntityName);
        d->setCrUIID(corvane::BaseItem::generateCRUIID());
        d->setDisplayName(displayName);
        d->setFileName(fileName);
        d->setParentFolder(parent);
        if (withVersion) {
            auto* v = context->insertNewObject<corvane::DocumentVersion>(corvane::DocumentVersion::kEntityName);
            v->setCrUIID(corvane::DocumentVersion::generateCRUIID());
            v->setVersion("1");
            v->setRevisionNumber("1");
            v->setIsDownloaded(true);
            v->setIsIndexed(true);
            v->setDocument(d);
            d->setLastVersion(v);
        }
        return d;
    }

    void makeFavorite(corvane::Document* d) {
        auto* f = context->insertNewObject<corvane::Favorite>(corvane::Favorite::kEntityName);
        f->setIsFavorite(true);
        f->setType("Document");
        d->setFavorite(f);
    }

    // Declared before preferences, which holds a pointer to it, and so destroyed after it.
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<corvane::CRPreferences> preferences;
};

// Keeps the given order; an object without a display name shows as a question mark.
inline std::vector<std::string> displayNames(const std::vector<store::ManagedObject*>& objects) {
    std::vector<std::string> out;
    for (auto* o : objects) out.push_back(o->get<std::string>("displayName").value_or("?"));
    return out;
}

} // namespace browsertest
