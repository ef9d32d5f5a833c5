/*
 * Loads the classic catalogue over one blocking SOAP request and puts it in place of the stored
 * file. The reply passes through a row of checks: a nil result, an unchanged hash, well-formed
 * XML, a backup of the old file, then the write. The first check that fails leaves its reason in
 * m_error, which is also what the load returns. m_mutex guards the error and the current
 * connection, because stop() may come from another thread during the load.
 */
#include "sync/engine/CRMenuXMLUpdate.h"

#include <filesystem>
#include <fstream>

#include "base/Localization.h"
#include "base/XMLStreamParser.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "sec/Digest.h"
#include "server/CRRequestBuilder.h"
#include "server/CRSOAPConnection.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// The server says it has no catalogue for this user with a nil result
// element. Its name follows the function asked ("GetMenuXml_ConnIDResult",
// "..._OAuthResult", "..._TenantResult"), and older servers answered
// "GetMenuXmlResult": any result element of the catalogue's functions counts.
// Only the first result element is looked at, which sits at the head of the
// reply, so a large catalogue is not scanned for it.
bool repliesNoCatalogue(std::string_view text) {
    // A response element is passed over because its name does not end in "Result"; the result
    // element after it decides. For <GetMenuXml_ConnIDResult i:nil="true"/> the name ends at the
    // blank and the rest of the tag holds the nil mark, so the answer is true. "xsi:nil" matches
    // too, as it contains "i:nil". A tag cut off before its end counts as not nil.
    constexpr std::string_view kStart = "<GetMenuXml";
    constexpr std::string_view kSuffix = "Result";
    constexpr std::string_view kNil = "i:nil=\"true\"";
    for (auto at = text.find(kStart); at != std::string_view::npos; at = text.find(kStart, at + 1)) {
        const auto nameEnd = text.find_first_of(" \t\r\n/>", at + 1);
        if (nameEnd == std::string_view::npos) return false;
        const auto name = text.substr(at + 1, nameEnd - at - 1);
        // The size is tested first: for a shorter name the unsigned subtraction would wrap and
        // substr would throw.
        if (name.size() < kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) continue;
        const auto tagEnd = text.find('>', nameEnd);
        if (tagEnd == std::string_view::npos) return false;
        return text.substr(nameEnd, tagEnd - nameEnd).find(kNil) != std::string_view::npos;
    }
    return false;
}

base::Error catalogueError(const std::string& reason) {
    return base::Error(CRPreferences::errorDomain(), -1, base::localized("Error"), base::localized(reason));
}

// Writes `data` beside `path` and renames it over, so a reader never sees half a file.
bool writeAtomically(const fs::path& path, const base::Data& data) {
    // A failed directory creation is not reported here, since opening the temporary file then
    // fails. The inner block closes the stream before the rename.
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const fs::path temporary = path.string() + ".download";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temporary, ec);
            return false;
        }
    }
    fs::rename(temporary, path, ec);
    if (ec) fs::remove(temporary, ec);
    return !ec;
}

} // namespace

CRMenuXMLUpdate::CRMenuXMLUpdate(const CRPreferences& preferences, CRServerEndpoint endpoint, CRContainerPaths paths,
                                 std::string connectionID)
    : m_preferences(preferences), m_endpoint(std::move(endpoint)), m_paths(std::move(paths)),
      m_connectionID(std::move(connectionID)) {}

std::optional<base::Error> CRMenuXMLUpdate::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

void CRMenuXMLUpdate::setError(std::optional<base::Error> error) {
    std::lock_guard lock(m_mutex);
    m_error = std::move(error);
}

std::optional<base::Error> CRMenuXMLUpdate::updateMenuXMLSynchronously() {
    if (m_isStopping) return error();
    auto request = CRRequestBuilder(m_preferences, m_endpoint)
                       .setClassicCredentials(m_credentials)
                       .getMenuXmlRequest(m_connectionID);
    auto connection = CRSOAPConnection::synchronousConnectionWithRequest(request, m_preferences);
    {
        std::lock_guard lock(m_mutex);
        m_connection = connection;
    }
    // stop() raises the flag before it looks for the connection, and this method stores the
    // connection before it reads the flag. A stop that found no connection to cancel is therefore
    // noticed here.
    if (m_isStopping) {
        setError(base::Error(CRPreferences::errorDomain(), -999, base::localized("Catalogue download cancelled")));
        return error();
    }
    // This also clears the error of an earlier load, so it must come before menuXMLDidLoad(),
    // which may set a new one.
    setError(connection->connectionError());
    if (!connection->connectionError()) {
        // The reply itself, not a copy: a large catalogue is tens of megabytes.
        if (const auto& data = connection->connectionData())
            menuXMLDidLoad(*data, connection->replyWasWellFormed());
        else
            setError(catalogueError("Synchronization Error"));
    }
    {
        std::lock_guard lock(m_mutex);
        m_connection.reset();
    }
    return error();
}

void CRMenuXMLUpdate::stop() {
    m_isStopping = true;
    std::shared_ptr<CRConnection> connection;
    {
        // The pointer is copied so that cancel() runs without m_mutex, which error() and
        // setError() also need.
        std::lock_guard lock(m_mutex);
        connection = m_connection;
    }
    if (connection) {
        connection->cancel();
        m_paths.restoreMenuXml();
    }
}

void CRMenuXMLUpdate::menuXMLDidLoad(const base::Data& data, bool wellFormed) {
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (repliesNoCatalogue(text)) {
        setError(catalogueError("Synchronization Error"));
        return;
    }
    if (!shouldProceedMenuXMLData(data)) return; // unchanged
    // Well-formed, within the parser's limits, or it is not stored.
    base::XMLStreamParser parser;
    auto finished = wellFormed ? base::Result<void>() : parser.parseData(base::ByteView(data.data(), data.size()));
    if (!finished.ok()) {
        LOG_ERROR("Catalogue reply is not well-formed XML: %@", finished.error().debugDescription());
        auto e = catalogueError("The catalogue from the server is damaged.");
        e.setUnderlyingError(finished.error());
        setError(e);
        return;
    }
    if (!m_paths.backupMenuXml()) {
        setError(catalogueError("The current catalogue could not be backed up."));
        return;
    }
    if (!writeAtomically(m_paths.corvaneMenuXMLFilePath(), data))
        setError(catalogueError("The catalogue could not be saved."));
}

bool CRMenuXMLUpdate::shouldProceedMenuXMLData(const base::Data& data) const {
    auto stored = menuXMLHash();
    if (!stored) return true;
    // The comparison is case-sensitive, so both hashes must use the same letter case.
    return sec::md5Hex(base::ByteView(data.data(), data.size())) != *stored;
}

std::optional<std::string> CRMenuXMLUpdate::menuXMLHash() const { return m_paths.menuXmlHash(); }

} // namespace corvane
