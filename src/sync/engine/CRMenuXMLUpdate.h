#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Error.h"
#include "core/services/CRContainerPaths.h"
#include "server/CRClassicCredentials.h"
#include "server/CRServerEndpoint.h"

namespace corvane {

class CRConnection;
class CRPreferences;

// Fetches the classic catalogue "menu.xml" ("GetMenuXml_ConnID") and stores
// it where the documents module reads it, unless it is unchanged. The stored
// catalogue is replaced atomically and only by a well-formed one; an empty
// answer, a malformed one and a failed backup are errors.
class CRMenuXMLUpdate {
public:
    // `endpoint`: the server asked; `paths`: the container the catalogue is kept in.
    CRMenuXMLUpdate(const CRPreferences& preferences, CRServerEndpoint endpoint, CRContainerPaths paths,
                    std::string connectionID = {});

    // Blocks the calling thread (never the main one) for the whole load;
    // answers error() afterwards.
    std::optional<base::Error> updateMenuXMLSynchronously();
    // Cancels a load in progress and puts the backup of the catalogue back.
    void stop();
    bool isStopping() const { return m_isStopping.load(); }

    // Handles a reply body; sets error() when it is not stored for a fault.
    // `wellFormed`: the body is already known to parse whole as XML (the
    // connection read it so), and is not parsed again for that.
    void menuXMLDidLoad(const base::Data& data, bool wellFormed = false);
    // False when the body equals the stored catalogue.
    bool shouldProceedMenuXMLData(const base::Data& data) const;
    // Lower-case hexadecimal MD5 of the stored catalogue; none without one.
    std::optional<std::string> menuXMLHash() const;

    std::optional<base::Error> error() const;
    // Where the classic user and password come from (none: the settings).
    void setClassicCredentials(CRClassicCredentials::Source source) { m_credentials = std::move(source); }

private:
    void setError(std::optional<base::Error> error);

    const CRPreferences& m_preferences;
    CRServerEndpoint m_endpoint;
    CRContainerPaths m_paths;
    CRClassicCredentials::Source m_credentials;
    std::string m_connectionID;
    std::atomic<bool> m_isStopping{false};
    mutable std::mutex m_mutex;
    std::optional<base::Error> m_error;
    std::shared_ptr<CRConnection> m_connection;
};

} // namespace corvane
