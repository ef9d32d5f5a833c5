#pragma once

#include <memory>
#include <optional>
#include <string>

#include "server/CRUploadObject.h"
#include "store/ObjectID.h"

namespace corvane {

class CRContainerPaths;
class EReport;

// One submitted eForm on its way to the classic PutData address: the
// form's own archive (zipFilePath), sent as put type 0 ("EReport") under the
// classic upload name. It is its own delegate; start and end do nothing.
class EReportUploadObject : public CRUploadObject {
public:
    EReportUploadObject(const CRContainerPaths& paths, const EReport& report, const std::string& userName,
                        const std::string& vendorID);

    std::int64_t type() const override { return 0; }
    const store::ObjectID& eReport() const { return m_eReport; }

    // "<server path's file name without extension>#<submitted yyyyMMddHHmmss
    // UTC>#<user>#<vendor id without ':'>.erp". Every part is made one plain
    // name component ("/", "\" and NUL give way), so the server stores the
    // upload as one file whatever the names hold; none when the form has no
    // usable server path.
    static std::optional<std::string> uploadFileName(const EReport& report, const std::string& userName,
                                                     const std::string& vendorID);

private:
    store::ObjectID m_eReport;
};

} // namespace corvane
