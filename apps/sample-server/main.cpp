// The sample server as a program: serves a content folder on loopback until
// it receives SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "DocumentService.h"
#include "NewsService.h"
#include "SampleServer.h"
#include "base/Base64.h"
#include "base/PropertyList.h"
#include "base/SecretInput.h"
#include "sec/Cipher.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: corvane-sample-server --root DIR [--port N] [--user U [--password-file FILE]]... [--tenant T]\n"
                 "       [--token TOKEN] [--tls-cert PEM --tls-key PEM [--client-ca PEM]]\n"
                 "       [--credentials-plist PLIST] [--delay SECONDS] [--fail METHOD PATH STATUS]...\n"
                 "       [--hold METHOD PATH SECONDS]... [--service-version V] [--status-interval MINUTES]\n"
                 "       [--test-hooks] [--publish-status-messages]\n"
                 "The password is the first line of FILE (\"-\": standard input), else the environment's\n"
                 "CORVANE_PASSWORD (--password P still works, but any local user can read a command line).\n"
                 "Each further --user takes the --password-file given after it.\n"
                 "With --credentials-plist, the password is the plain one and the server expects it\n"
                 "encrypted as the app sends it (keys classicCredentialKey and classicCredentialIV).\n"
                 "--publish-status-messages lists DIR/news/notifications.json in the classic status document.\n"
                 "Serves DIR on 127.0.0.1 and prints the base URL; stop it with Ctrl-C or SIGTERM.\n"
                 "The second-generation sign-in's OpenID provider is at <base URL>/realms/corvane (the users above).\n");
}

// The classic server keeps the same key pair as the app and compares the
// password in its encrypted form.
base::Result<std::string> encryptedPassword(const std::string& plain, const std::string& plistPath) {
    auto plist = base::PropertyList::readDictionaryFile(plistPath);
    if (!plist) return plist.error();
    auto text = [&](const char* key) -> std::string {
        auto it = plist->find(key);
        return it != plist->end() && it->second.isString() ? *it->second.asString() : std::string();
    };
    auto key = base::Base64::decode(text("classicCredentialKey"));
    auto iv = base::Base64::decode(text("classicCredentialIV"));
    if (!key || !iv) return base::Error("SampleServer", 1, "no credential key pair in " + plistPath);
    return sec::Cipher::encryptToBase64(plain, *key, *iv);
}


} // namespace

int main(int argc, char** argv) {
    using namespace corvane::sampleserver;
    SampleServerOptions options;
    // Nobody reads the request log of this process.
    options.recordRequests = false;
    corvane::sampleserver::TLSOptions tls;
    bool useTLS = false;
    std::string credentialsPlist;
    double delay = 0;
    std::string serviceVersion;
    // Minutes between the classic status checks the status document asks for; 0: none asked.
    int statusInterval = 0;
    struct Failure {
        std::string method, path;
        int status;
    };
    std::vector<Failure> failures;
    struct Hold {
        std::string method, path;
        double seconds;
    };
    std::vector<Hold> holds;
    std::vector<std::pair<std::string, std::optional<std::string>>> users;
    std::optional<std::string> firstPassword;
    // Whether the classic status document lists the content folder's status messages.
    bool publishStatusMessages = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--root") options.contentRoot = next();
        else if (arg == "--port") options.port = std::atoi(next().c_str());
        else if (arg == "--user") users.push_back({next(), std::nullopt});
        else if (arg == "--password" || arg == "--password-file") {
            std::optional<std::string> secret = next();
            if (arg == "--password-file") secret = base::readSecretLine(*secret);
            if (!secret) {
                std::fprintf(stderr, "sample server: the password file cannot be read\n");
                return 2;
            }
            // A password names the user before it; one given before any user is the first user's.
            if (users.empty()) firstPassword = std::move(secret);
            else users.back().second = std::move(secret);
        }
        else if (arg == "--tenant") options.tenant = next();
        else if (arg == "--token") options.bearerToken = next();
        else if (arg == "--tls-cert") { tls.certificateFile = next(); useTLS = true; }
        else if (arg == "--tls-key") tls.privateKeyFile = next();
        else if (arg == "--client-ca") tls.clientCAFile = next();
        else if (arg == "--credentials-plist") credentialsPlist = next();
        else if (arg == "--delay") delay = std::atof(next().c_str());
        else if (arg == "--fail") {
            // A path that always answers with an error status (demos and
            // end-to-end tests of a failing step).
            std::string method = next(), path = next();
            failures.push_back({method, path, std::atoi(next().c_str())});
        }
        else if (arg == "--hold") {
            // A path whose answer waits this long, then comes as usual (a
            // slow download that demos and end-to-end tests can watch).
            std::string method = next(), path = next();
            holds.push_back({method, path, std::atof(next().c_str())});
        }
        else if (arg == "--service-version") serviceVersion = next();
        else if (arg == "--test-hooks") options.testHooks = true;
        else if (arg == "--publish-status-messages") publishStatusMessages = true;
        else if (arg == "--status-interval") statusInterval = std::atoi(next().c_str());
        else if (arg == "--help" || arg == "-h") { usage(); return 0; }
        else { usage(); return 2; }
    }
    if (options.contentRoot.empty()) {
        usage();
        return 2;
    }
    if (useTLS) options.tls = tls;
    auto fromEnvironment = base::takeSecretFromEnvironment("CORVANE_PASSWORD");
    if (!users.empty()) {
        options.user = users.front().first;
        options.password = users.front().second ? users.front().second : firstPassword;
    } else {
        options.password = firstPassword;
    }
    if (!options.password && options.user) options.password = std::move(fromEnvironment);
    auto encrypted = [&](const std::string& plain) -> std::optional<std::string> {
        if (credentialsPlist.empty()) return plain;
        auto sent = encryptedPassword(plain, credentialsPlist);
        if (!sent) {
            std::fprintf(stderr, "sample server: %s\n", sent.error().localizedDescription().c_str());
            return std::nullopt;
        }
        return *sent;
    };
    if (options.password) {
        options.password = encrypted(*options.password);
        if (!options.password) return 2;
    }
    // Every further user brings its own password: none would let anybody in under that name.
    for (std::size_t n = 1; n < users.size(); ++n) {
        if (!users[n].second) {
            std::fprintf(stderr, "sample server: the user %s has no --password-file\n", users[n].first.c_str());
            return 2;
        }
        auto sent = encrypted(*users[n].second);
        if (!sent) return 2;
        options.otherUsers.emplace_back(users[n].first, std::move(*sent));
    }
    // The identity provider's login form gets the password as typed and
    // compares it in the form the users' passwords are kept in.
    if (!credentialsPlist.empty()) {
        options.sentPasswordForm = [credentialsPlist](const std::string& plain) {
            auto sent = encryptedPassword(plain, credentialsPlist);
            return sent ? *sent : std::string();
        };
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // server threads inherit the mask

    SampleServer server(options);
    auto started = server.start();
    if (!started) {
        std::fprintf(stderr, "sample server: %s\n", started.error().localizedDescription().c_str());
        return 1;
    }
    if (delay > 0) server.setGlobalDelay(delay);
    // An older classic back end (up to 3.4 it still answers GetNews).
    if (!serviceVersion.empty()) server.classicService().setServiceVersion(serviceVersion);
    for (const auto& hold : holds) {
        ScriptedReply reply;
        reply.waitOnly = true;
        reply.delaySeconds = hold.seconds;
        server.scriptReply(hold.method, hold.path, reply);
    }
    for (const auto& failure : failures) {
        ScriptedReply reply;
        reply.status = failure.status;
        reply.body = "failing on purpose";
        server.scriptReply(failure.method, failure.path, reply);
    }
    // The status document announces the catalogue's documents that the
    // device has not been handed yet, and none while the folder has no
    // catalogue: the files beside it are no library documents, and no
    // synchronisation could bring them.
    StatusDocument status;
    status.libraryFromCatalogue = true;
    // The news ticker announces the news the device has not fetched yet, on
    // a classic back end that still serves them (GetNews, up to 3.4).
    status.newsTickerCount = [&server, root = std::filesystem::path(options.contentRoot)]() -> std::optional<std::int64_t> {
        auto version = server.classicService().serviceVersion();
        int major = 0, minor = 0;
        if (!version || std::sscanf(version->c_str(), "%d.%d", &major, &minor) < 1) return std::nullopt;
        if (major > 3 || (major == 3 && minor > 4)) return std::nullopt;
        return server.newsService().newNewsCount(root);
    };
    if (statusInterval > 0) status.counts["Interval"] = statusInterval;
    if (publishStatusMessages) {
        const std::filesystem::path root = options.contentRoot;
        status.messages = NewsService::classicStatusMessagesOf(root, [&server, root](const std::string& id) {
            return server.documentService().documentDisplayName(root, id);
        });
    }
    server.classicService().setStatusDocument(status);

    std::printf("%s\n", server.baseURL().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    server.stop();
    return 0;
}
