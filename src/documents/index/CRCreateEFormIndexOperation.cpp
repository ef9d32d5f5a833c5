/*
 * Turns eForms that are not yet indexed into rows of the search index. prepareOperations() builds
 * three chained operations per form that share one index file: the first writes the form's text to
 * it, the second reads it into the database, and the third deletes it and records on the form
 * whether the row was stored. The caller has to queue the returned operations. Form values are
 * copied while on the context's queue, so the first two operations need no access to the model
 * object.
 */
#include "documents/index/CRCreateEFormIndexOperation.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/HTMLDocument.h"
#include "base/XMLElement.h"
#include "eforms/model/EReport.h"
#include "eforms/model/EReportQueries.h"
#include "store/ManagedObjectContext.h"

namespace fs = std::filesystem;

namespace corvane {

std::optional<std::string> CRCreateEFormIndexOperation::extractTextContent(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // `ec` must be tested first: on failure file_size returns the largest possible value, which
    // would look like an oversized file. A file of exactly 64 MiB is still read.
    if (ec || size > kMaxFormBytes) {
        std::printf("Unexpected error: %s.\n", ec ? ec.message().c_str() : "the form file is too large");
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::printf("Unexpected error: %s could not be read.\n", path.c_str());
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The lenient HTML parser reads the form's XML data as well as a page.
    auto document = base::HTMLDocument::parse(bytes);
    if (!document.ok()) return std::nullopt;
    auto nodes = document->nodesForXPath("//text()[normalize-space()]");
    if (!nodes.ok()) return std::nullopt;
    std::string text;
    bool any = false;
    for (const auto& node : *nodes) {
        std::string value = node.stringValue();
        // rfind with position 0 tests for a prefix only. The text must also exceed 100 characters:
        // one of 100 that starts with "data:image" is kept, one of 101 is dropped.
        if (value.size() > kEmbeddedImageLength && value.rfind("data:image", 0) == 0) continue;
        if (any) text += ' ';
        text += value;
        any = true;
    }
    // Nothing but skipped images counts as no text.
    if (!any) return std::nullopt;
    return text;
}

void CRCreateEFormIndexOperation::main() {
    notifyStartOperation();
    // Lies in the same folder as the index file, so the rename stays on one file system and the
    // final name never shows a half-written file. For "a1.indx" this is "a1.indxt".
    const std::string temporary = indexFilePath() + "t";
    std::string text;
    std::error_code ec;
    if (!m_templateFilePath.empty() && !m_workingFolder.empty() && fs::is_directory(m_workingFolder, ec) &&
        fs::is_regular_file(m_templateFilePath, ec))
        text = extractTextContent(m_templateFilePath).value_or("");
    bool written = false;
    {
        // The inner block closes the stream before the file is renamed.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            written = out.good();
        }
    }
    // Also resets `ec`, which may still hold an error from the folder checks above; without that a
    // good write could be reported as failed.
    if (written) fs::rename(temporary, indexFilePath(), ec);
    if (!written || ec) {
        // Keeps a partial temporary file from staying behind. The error is set after this, so a
        // failed removal does not alter it.
        fs::remove(temporary, ec);
        setError(base::Error("CRCreateEFormIndexOperation", -1, "Could not write index file"));
    }
    notifyFinishOperation();
}

void CRMarkEFormIndexedOperation::main() {
    notifyStartOperation();
    std::error_code ec;
    fs::remove(indexFilePath(), ec);
    auto read = m_read.lock();
    // All three must hold: the read operation still exists, it ended without error, and it wrote
    // its row. Otherwise the form stays unindexed and is picked up by the next run.
    const bool stored = read && !read->error() && read->wroteEntry();
    if (auto context = m_context.lock()) {
        context->performAndWait([&] {
            // Looked up again by ID, because the form may have been deleted since the run was
            // prepared.
            if (auto* report = EReport::existingObjectWithIDInContext(indexItem().objectID, *context)) {
                report->setIsIndexed(stored);
                if (context->hasChanges()) (void)context->save();
            }
        });
        if (auto parent = context->parentContext()) {
            std::weak_ptr<store::ManagedObjectContext> weakParent = parent;
            // Not waited for, so this operation can finish before the parent has saved. The block
            // therefore holds the parent weakly and captures nothing by reference.
            parent->perform([weakParent] {
                if (auto p = weakParent.lock(); p && p->hasChanges()) (void)p->save();
            });
        }
    }
    notifyFinishOperation();
}

std::vector<std::shared_ptr<base::Operation>> CREFormsPrepareIndexOperation::prepareOperations(
    const CRContainerPaths& paths, const std::shared_ptr<store::ManagedObjectContext>& context,
    const std::string& indexFolderPath, const std::shared_ptr<CRIndexDatabase>& database) {
    std::vector<std::shared_ptr<base::Operation>> operations;
    // Without a context or a database the run is simply empty.
    if (!context || !database) return operations;
    std::error_code ec;
    fs::create_directories(indexFolderPath, ec);
    context->performAndWait([&] {
        for (auto* report : coredata::EReportQueries::eFormsIndexedInContext(false, *context)) {
            const auto id = report->crUIID();
            // The identity names the index file, so a form without one cannot take part.
            if (!id || id->empty() || !report->isDownloaded(paths)) continue;
            const std::string indexFile = (fs::path(indexFolderPath) / (*id + ".indx")).string();
            CRIndexItemValues item;
            item.objectID = report->objectID();
            item.crUIID = *id;
            item.indexType = report->indexType();
            item.indexMetadata = report->indexMetadata();
            item.displayName = report->displayName().value_or("");
            // A path the form cannot supply becomes an empty string, for which the operation
            // writes an empty index file.
            auto create = std::make_shared<CRCreateEFormIndexOperation>(item, report->templateFilePath(paths).value_or(""),
                                                                        report->workingFolderPath(paths).value_or(""));
            create->setIndexFilePath(indexFile);
            auto read = std::make_shared<CRReadIndexOperation>(item);
            read->setIndexFilePath(indexFile);
            read->setIndexDatabaseQueue(database);
            // The read must not start before the index file is complete, and the mark below must
            // wait for the read, since it deletes that file and asks for the outcome.
            read->addDependency(create);
            auto mark = std::make_shared<CRMarkEFormIndexedOperation>(item, read, context);
            mark->setIndexFilePath(indexFile);
            mark->addDependency(read);
            operations.push_back(create);
            operations.push_back(read);
            operations.push_back(mark);
        }
    });
    return operations;
}

} // namespace corvane
