#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "eforms/sync/CREFormsSyncServices.h"
#include "server/CRSynchronizeModule.h"

namespace corvane {

class CREFormsSynchronizer;
class CRSynchronizeEReportsDownload;
class CRSynchronizeEReportsUpload;

// The eForms module's synchroniser. On the classic back end it runs the
// definition download and the outbox upload side by side and finishes when
// both have ended; on the second generation it hands the run to the eForms
// synchroniser and finishes on its didFinishDownload. At the end it records
// in the synchronisation log the templates fetched in earlier runs when the
// server asks for logs, and clears the server's new-eForms count.
//
// The finalisation runs exactly once per run, however the parts' ends
// interleave: the first caller that sees both parts ended takes it, and a
// late or repeated end of a past run is ignored.
class CRSynchronizeEReports : public CRSynchronizeModule,
                              public CRSynchronizeModuleDelegate,
                              public CRTempSynchronizerDownloadDelegate {
public:
    static constexpr const char* kClassName = "CRSynchronizeEReports";

    static base::Result<std::shared_ptr<CRSynchronizeEReports>> create(CREFormsSyncServices services);
    ~CRSynchronizeEReports() override;

    std::string className() const override { return kClassName; }
    std::string recentModuleReleaseIDAttributeName() const override { return "recentEFormsReleaseID"; }
    bool canSynchronize() const override;
    void activate() override;
    void synchronize() override;
    void stop() override;
    std::optional<net::URLRequest> createCheckChangesRequest(const std::string& token) override;
    void handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>& data,
                                                        CRServerStatus& status) override;

    const std::shared_ptr<CRSynchronizeEReportsDownload>& download() const { return m_download; }
    const std::shared_ptr<CRSynchronizeEReportsUpload>& upload() const { return m_upload; }

    // From the classic parts.
    void synchronizeDidSynchWithError(CRSynchronizeModule& module, std::optional<base::Error> error) override;
    void synchronizeDidStopWithError(CRSynchronizeModule& module, std::optional<base::Error> error) override;

    // From the eForms synchroniser.
    void didStartDownloadingItem(const std::any&) override {}
    void didChangeProgressForItemWithTotalDataSizeDownloadedDataSize(double, const std::any&, std::uint64_t,
                                                                      std::uint64_t) override {}
    void didFinishDownloadingItemWithError(const std::any& item, std::optional<base::Error> error) override;
    void didChangeNumberOfDownloads(std::uint64_t) override {}
    void didChangeNumberOfConfirmDownloadsAndCurrentIndex(std::uint64_t, std::uint64_t) override {}
    void didFinishDownload() override;

private:
    explicit CRSynchronizeEReports(CREFormsSyncServices services);
    base::Result<void> makeParts();
    std::shared_ptr<CREFormsSynchronizer> eReportSynchronizer();
    void synchronizeCorvane20(std::uint64_t run);
    void synchronizeOldBackend();
    void finalizeSynchronization(std::uint64_t run);
    void generateLogFilesForEFormsInThePast();

    CREFormsSyncServices m_services;
    std::mutex m_mutex;
    std::atomic<std::uint64_t> m_run{0};
    std::atomic<bool> m_finalized{true};
    std::shared_ptr<CRSynchronizeEReportsDownload> m_download;
    std::shared_ptr<CRSynchronizeEReportsUpload> m_upload;
    std::shared_ptr<CREFormsSynchronizer> m_eReportSynchronizer;
};

} // namespace corvane
