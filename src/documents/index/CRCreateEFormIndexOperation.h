#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Operation.h"
#include "documents/index/CRIndexDatabase.h"
#include "documents/index/CRIndexOperation.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class CRContainerPaths;

// Writes the searchable text of one eForm's "template.xml" into its index
// file: every text node that holds more than white space, as it stands,
// joined by one blank; an embedded image ("data:image..." of more than 100
// characters) is left out. The text goes to a temporary file beside the
// index file ("t" appended) that is renamed when complete. A form that was
// never unpacked, or has no form file, gets an empty index file: its row
// holds only the metadata.
class CRCreateEFormIndexOperation : public CRIndexOperation {
public:
    // Form files larger than this are not read.
    static constexpr std::uintmax_t kMaxFormBytes = 64u * 1024u * 1024u;
    static constexpr std::size_t kEmbeddedImageLength = 100;

    CRCreateEFormIndexOperation(CRIndexItemValues item, std::string templateFilePath, std::string workingFolder)
        : CRIndexOperation(std::move(item)), m_templateFilePath(std::move(templateFilePath)),
          m_workingFolder(std::move(workingFolder)) {}

    void main() override;

    // The form file's text; none when it cannot be read or holds none.
    static std::optional<std::string> extractTextContent(const std::string& path);

private:
    std::string m_templateFilePath;
    std::string m_workingFolder;
};

// Marks an eForm indexed when its row was stored (removing the index file
// either way), on the eForm's context, and saves that context and its parent.
class CRMarkEFormIndexedOperation : public CRIndexOperation {
public:
    CRMarkEFormIndexedOperation(CRIndexItemValues item, std::weak_ptr<CRReadIndexOperation> read,
                                std::weak_ptr<store::ManagedObjectContext> context)
        : CRIndexOperation(std::move(item)), m_read(std::move(read)), m_context(std::move(context)) {}
    void main() override;

private:
    std::weak_ptr<CRReadIndexOperation> m_read;
    std::weak_ptr<store::ManagedObjectContext> m_context;
};

// The eForms module's selection for an index run: every eForm not yet
// indexed whose archive is on the device gets a create, a read and a mark
// operation, in that order and each depending on the one before.
class CREFormsPrepareIndexOperation {
public:
    using DatabaseProvider = std::function<std::shared_ptr<CRIndexDatabase>()>;

    // On `context`'s queue (it waits for it); the forms' files lie in `paths`.
    static std::vector<std::shared_ptr<base::Operation>> prepareOperations(
        const CRContainerPaths& paths, const std::shared_ptr<store::ManagedObjectContext>& context,
        const std::string& indexFolderPath, const std::shared_ptr<CRIndexDatabase>& database);
};

} // namespace corvane
