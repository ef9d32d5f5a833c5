#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"

namespace corvane {

class CRUploadObject;

// Told when the upload of an upload object starts and ends.
class CRUploadObjectDelegate {
public:
    virtual ~CRUploadObjectDelegate() = default;
    virtual void uploadDidStart(CRUploadObject&) {}
    virtual void uploadDidFinshWithError(CRUploadObject&, const std::optional<base::Error>&) {}
};

// One file to upload to the classic server: the name the server stores it
// under, the local file, and the upload type (index into the PutType texts:
// 0 eReport, 1 log, 2 finalised briefing, 3 bug report).
class CRUploadObject : public CRUploadObjectDelegate {
public:
    CRUploadObject(std::string fileName, std::string filePath) : fileName(std::move(fileName)), filePath(std::move(filePath)) {}

    std::string fileName;
    std::string filePath;
    bool shouldZip = false;
    bool uploadSucces = false;
    std::weak_ptr<CRUploadObjectDelegate> delegate;

    virtual std::int64_t type() const { return m_type; }
    void setType(std::int64_t type) { m_type = type; }

private:
    std::int64_t m_type = 0;
};

// A synchronisation log: deleted once the server has it, kept for the next
// run when the upload failed.
class CRLogUploadObject : public CRUploadObject {
public:
    using CRUploadObject::CRUploadObject;
    std::int64_t type() const override { return 1; }
    void uploadDidFinshWithError(CRUploadObject& object, const std::optional<base::Error>& error) override;
};

} // namespace corvane
