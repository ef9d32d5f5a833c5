/*
 * Keeps the times, transfer and buffer of one file download, and cancels a transfer still held
 * when the object is destroyed or cancelled.
 */
#include "sync/engine/CRFileDownloader.h"

#include "net/URLSessionTask.h"

namespace corvane {

CRFileDownloader::~CRFileDownloader() {
    if (connection) connection->cancel();
}

void CRFileDownloader::startDownload() { startTime = base::Date::now(); }

void CRFileDownloader::done() {
    endTime = base::Date::now();
    connection.reset();
    activeDownload.reset();
}

void CRFileDownloader::cancelDownload() {
    if (connection) connection->cancel();
    done();
}

} // namespace corvane
