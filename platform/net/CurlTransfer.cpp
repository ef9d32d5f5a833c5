#include "net/CurlTransfer.h"

#include "base/Localization.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string_view>

#include "base/AsciiCase.h"
#include "net/CurlEngine.h"
#include "net/CurlSupport.h"
#include "net/HTTPURLResponse.h"
#include "net/URLError.h"

namespace net {

using detail::mapCurlCode;
using detail::hasHTTPScheme;
using detail::parseURL;
using detail::resolveURL;
using detail::sameText;
using detail::trim;

CurlTransfer::~CurlTransfer() {
    if (file) std::fclose(file);
    if (bodyFile) std::fclose(bodyFile);
    if (headers) curl_slist_free_all(headers);
    if (easy) {
        // The handle goes back to its engine for the next transfer; a handle
        // whose transfer never reached the engine is as good as a new one.
        if (session && session->m_engine)
            session->m_engine->giveBackHandle(easy);
        else
            curl_easy_cleanup(easy);
    }
    // A file nobody heard of (its finish event never ran: the delegate had
    // gone) goes with the transfer.
    if (!filePath.empty()) ::unlink(filePath.c_str());
}

void CurlTransfer::post(std::function<void(URLSession&, URLSessionDelegate&, URLSessionTask&)> event) {
    auto s = session;
    auto t = task;
    postToDelegateQueue([s, t, event = std::move(event)] {
        if (auto d = s->delegate()) event(*s, *d, *t);
    });
}

void CurlTransfer::postToDelegateQueue(std::function<void()> work) {
    if (closingEvents)
        closingEvents->push_back(std::move(work));
    else
        session->postToDelegateQueue(std::move(work));
}

void CurlTransfer::makeResponse(bool transferEnded, CURLcode code) {
    if (responseMade) return;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (transferEnded && code != CURLE_OK && status == 0) return; // no reply head arrived
    responseMade = true;
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    std::string url = effective ? effective : task->m_request.url();
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::shared_ptr<const URLResponse> response;
    const bool http = hasHTTPScheme(url);
    // A compressed body's length on the wire is not the length the caller gets.
    auto enc = headerFields.find("content-encoding");
    if (enc != headerFields.end() && !sameText(enc->second, "identity")) length = -1;
    if (http)
        response = std::make_shared<HTTPURLResponse>(url, static_cast<int>(status), headerFields, length);
    else
        response = std::make_shared<URLResponse>(url, std::nullopt, length);
    task->m_bytesExpectedToReceive = length;
    {
        std::lock_guard lock(task->m_mutex);
        task->m_response = response;
    }
    if (task->m_kind != URLSessionTaskKind::Download && !task->m_completionHandler)
        post([response](URLSession& s, URLSessionDelegate& d, URLSessionTask& t) {
            d.URLSessionDataTaskDidReceiveResponse(s, t, *response);
        });
}

void CurlTransfer::postWriteProgress() {
    auto self = task->m_transfer; // keep the counters alive
    post([self](URLSession& s, URLSessionDelegate& d, URLSessionTask& t) {
        self->writeEventPending = false;
        std::int64_t total = self->written;
        std::int64_t delta = total - self->reportedWritten;
        if (delta <= 0) return;
        self->reportedWritten = total;
        d.URLSessionDownloadTaskDidWriteDataTotalBytesWrittenTotalBytesExpectedToWrite(
            s, t, delta, total, t.countOfBytesExpectedToReceive());
    });
}

void CurlTransfer::postSendProgress() {
    auto self = task->m_transfer;
    post([self](URLSession& s, URLSessionDelegate& d, URLSessionTask& t) {
        self->sendEventPending = false;
        std::int64_t total = self->sent;
        std::int64_t delta = total - self->reportedSent;
        if (delta <= 0) return;
        self->reportedSent = total;
        d.URLSessionTaskDidSendBodyDataTotalBytesSentTotalBytesExpectedToSend(s, t, delta, total,
                                                                              self->bodyLength);
    });
}

std::size_t CurlTransfer::onHeader(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<CurlTransfer*>(user);
    std::size_t n = size * count;
    std::string line(buffer, n);
    if (line.rfind("HTTP/", 0) == 0) {
        self->headerFields.clear();
        self->replyStatus = 0;
        if (auto space = line.find(' '); space != std::string::npos)
            self->replyStatus = std::strtol(line.c_str() + space + 1, nullptr, 10);
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = base::asciiLowercase(trim(line.substr(0, colon)));
        std::string value = trim(line.substr(colon + 1));
        if (name == "location" && self->refusesRedirectTo(value)) {
            self->refusedRedirect = value;
            return 0; // ends the transfer before libcurl follows
        }
        auto [it, inserted] = self->headerFields.emplace(name, value);
        if (!inserted) it->second += ", " + value;
    }
    return n;
}

bool CurlTransfer::refusesRedirectTo(const std::string& location) {
    // The replies libcurl follows.
    if (replyStatus != 301 && replyStatus != 302 && replyStatus != 303 && replyStatus != 307 && replyStatus != 308)
        return false;
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string current = effective ? effective : task->m_request.url();
    auto from = parseURL(current);
    if (!from) return false;
    auto to = resolveURL(current, location);
    // A body or credentials sent over TLS must never be resent in clear text.
    if (from->scheme == "https" && (!to || to->scheme != "https")) return true;
    // libcurl resends the caller's own header fields on every hop; a token or
    // a password set for one origin (scheme, host and port: another port on
    // the same host is another server) must not reach the one a reply names.
    refusedForCredentials = to && (to->host != from->host || to->scheme != from->scheme || to->port != from->port) &&
                            carriesCallerCredentials(task->m_request);
    return refusedForCredentials;
}

bool CurlTransfer::carriesCallerCredentials(const URLRequest& request) {
    // Fields that say nothing about who is asking; any other field a caller
    // sets may (a bearer token, a session cookie, a protocol's own user and
    // password fields).
    static constexpr std::string_view kPlain[] = {
        "accept", "accept-encoding", "accept-language", "cache-control", "content-type",
        "if-match", "if-modified-since", "if-none-match", "if-range", "if-unmodified-since",
        "pragma", "range", "user-agent"};
    for (const auto& [field, value] : request.allHTTPHeaderFields()) {
        const std::string name = base::asciiLowercase(field);
        if (std::find(std::begin(kPlain), std::end(kPlain), name) == std::end(kPlain)) return true;
    }
    return false;
}

std::size_t CurlTransfer::onWrite(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<CurlTransfer*>(user);
    std::size_t n = size * count;
    if (self->cancelled) return 0;
    self->makeResponse(false, CURLE_OK);
    self->task->m_bytesReceived += static_cast<std::int64_t>(n);
    if (self->task->m_kind == URLSessionTaskKind::Download) {
        if (self->writeFailed) return 0;
        // Written here, from libcurl's buffer while this core still holds it
        // (a copy from a block filled on another core waits on every line
        // of it); the hash, the larger cost, follows on the writer thread.
        // The piece libcurl hands over (16 KiB) goes as it is: the page cache
        // sizes its pages to a write, and those of a larger one (a block of
        // 256 KiB) the kernel has to compact memory for on a machine whose
        // memory is in use, which cost more than the write itself.
        if (std::fwrite(buffer, 1, n, self->file) != n) {
            self->writeFailed = true;
            return 0;
        }
        self->written += static_cast<std::int64_t>(n);
        if (self->writer && self->digest) {
            // Copied into blocks for the writer thread: libcurl reuses its buffer.
            for (std::size_t at = 0; at < n;) {
                if (!self->filling) {
                    self->filling = self->writer->takeBlock(self->cancelled);
                    if (!self->filling) return 0; // cancelled while the writer was behind
                }
                auto& block = *self->filling;
                const std::size_t take = std::min(n - at, DownloadWriter::kBlockSize - block.size);
                std::memcpy(block.bytes.get() + block.size, buffer + at, take);
                block.size += take;
                at += take;
                if (block.size == DownloadWriter::kBlockSize) self->handOverBlock();
            }
        } else if (self->digest) {
            self->digest->update(base::ByteView(reinterpret_cast<const std::uint8_t*>(buffer), n));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - self->lastWriteEvent >= kWriteEventInterval && !self->writeEventPending.exchange(true)) {
            self->lastWriteEvent = now;
            self->postWriteProgress();
        }
        return n;
    }
    if (self->task->m_completionHandler) {
        self->replyBody.insert(self->replyBody.end(), buffer, buffer + n);
        self->hasReplyBody = true;
        return n;
    }
    base::Data chunk(buffer, buffer + n);
    self->post([chunk = std::move(chunk)](URLSession& s, URLSessionDelegate& d, URLSessionTask& t) {
        d.URLSessionDataTaskDidReceiveData(s, t, chunk);
    });
    return n;
}

void CurlTransfer::handOverBlock() {
    if (!filling) return;
    if (filling->size == 0) return writer->giveBack(std::move(filling));
    auto self = task->m_transfer;
    handedOver = true;
    writer->write(std::move(filling), [self](const DownloadWriter::Block& block) { self->hashBlock(block); });
}

void CurlTransfer::hashBlock(const DownloadWriter::Block& block) {
    // A cancelled or failed transfer's file goes anyway: no need to hash it.
    if (cancelled || writeFailed) return;
    digest->update(base::ByteView(reinterpret_cast<const std::uint8_t*>(block.bytes.get()), block.size));
}

std::size_t CurlTransfer::onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<CurlTransfer*>(user);
    std::size_t room = size * count;
    if (self->cancelled) return CURL_READFUNC_ABORT;
    if (self->bodyFile) {
        std::size_t got = std::fread(buffer, 1, room, self->bodyFile);
        if (got == 0 && std::ferror(self->bodyFile)) return CURL_READFUNC_ABORT;
        return got;
    }
    if (!self->bodyData) return 0;
    std::size_t left = self->bodyData->size() - self->bodyOffset;
    std::size_t take = std::min(left, room);
    std::memcpy(buffer, self->bodyData->data() + self->bodyOffset, take);
    self->bodyOffset += take;
    return take;
}

int CurlTransfer::onSeek(void* user, curl_off_t offset, int origin) {
    auto* self = static_cast<CurlTransfer*>(user);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    if (self->bodyFile)
        return fseeko(self->bodyFile, offset, SEEK_SET) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    if (!self->bodyData || static_cast<std::size_t>(offset) > self->bodyData->size()) return CURL_SEEKFUNC_FAIL;
    self->bodyOffset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

int CurlTransfer::onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* self = static_cast<CurlTransfer*>(user);
    if (self->cancelled) return 1;
    if (self->bodyLength > 0 && ulnow > self->sent) {
        self->sent = ulnow;
        self->task->m_bytesSent = ulnow;
        if (!self->sendEventPending.exchange(true)) self->postSendProgress();
    }
    return 0;
}

std::optional<base::Error> CurlTransfer::errorOfCode(CURLcode code) {
    if (code == CURLE_OK) return std::nullopt;
    long verify = 0;
    if (easy) curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
    std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    const long mapped = mapCurlCode(code, verify, detail);
    using namespace URLErrorCode;
    if (mapped == kCannotConnectToHost || mapped == kCannotFindHost || mapped == kNotConnectedToInternet ||
        mapped == kNetworkConnectionLost) {
        // What a person reads is that the server cannot be reached; the
        // transport's own words (address, port, resolver) stay in the
        // underlying error, which the logs write out.
        auto error = urlError(mapped, task->m_request.url(), base::localized("The server cannot be reached."));
        error.setUnderlyingError(base::Error(kURLErrorDomain, mapped, detail));
        return error;
    }
    return urlError(mapped, task->m_request.url(), detail);
}

void CurlTransfer::complete(CURLcode code, std::optional<base::Error> failure, bool deliverHere) {
    // What libcurl knows is read here, on the transfer thread; the rest waits
    // for the writer when it has blocks of this file still to hash.
    auto codeError = errorOfCode(code);
    // A refused redirect is no reply to hand on.
    if (easy && !responseMade && !refusedRedirect) {
        const bool failed = failure || cancelled || refusedRedirect || writeFailed || codeError;
        makeResponse(true, failed ? CURLE_RECV_ERROR : code);
    }
    auto finish = [this, failure = std::move(failure), codeError = std::move(codeError)]() mutable {
        std::vector<std::function<void()>> events;
        closingEvents = &events;
        finishTransfer(std::move(failure), std::move(codeError));
        closingEvents = nullptr;
        std::function<void()> work;
        if (events.size() == 1)
            work = std::move(events.front());
        else
            work = [events = std::move(events)] {
                for (const auto& event : events) event();
            };
        return work;
    };
    // A file whose bytes all sit in the block still being filled (a small
    // one) is hashed and closed here: the hop to the writer thread and back
    // costs more than hashing a few kilobytes.
    if (writer && !handedOver && (!filling || filling->size <= kCloseHereUpTo)) {
        if (filling) {
            hashBlock(*filling);
            writer->giveBack(std::move(filling));
        }
    } else if (writer) {
        handOverBlock();
        // The closing follows the file's last block on the writer thread; the
        // transfer thread goes on with the next transfer meanwhile.
        auto self = task->m_transfer;
        writer->post([self, finish = std::move(finish)]() mutable {
            auto s = self->session;
            s->postToDelegateQueue(finish());
        });
        return;
    }
    auto work = finish();
    // The session stays alive through `s` while its queue runs the events here.
    auto s = session;
    if (deliverHere && s->m_delegateQueue && s->m_delegateQueue->runHereIfIdle(work)) return;
    s->postToDelegateQueue(std::move(work));
}

void CurlTransfer::finishTransfer(std::optional<base::Error> failure, std::optional<base::Error> codeError) {
    std::optional<base::Error> error = std::move(failure);
    const std::string& url = task->m_request.url();
    if (cancelled) {
        error = urlError(URLErrorCode::kCancelled, url);
    } else if (!error && refusedRedirect && refusedForCredentials) {
        error = urlError(URLErrorCode::kBadServerResponse, url,
                         "redirect of a request with credentials to another host (\"" + *refusedRedirect +
                             "\") refused");
    } else if (!error && refusedRedirect) {
        error = urlError(URLErrorCode::kAppTransportSecurityRequiresSecureConnection, url,
                         "redirect to \"" + *refusedRedirect + "\" refused");
    } else if (!error && writeFailed) {
        error = urlError(URLErrorCode::kCannotWriteToFile, url, filePath);
    } else if (!error && codeError) {
        error = std::move(codeError);
    }
    if (file) {
        bool flushed = std::fflush(file) == 0;
        std::fclose(file);
        file = nullptr;
        if (!flushed && !error) error = urlError(URLErrorCode::kCannotWriteToFile, url, filePath);
    }
    // A failed transfer's file goes before anyone hears of the failure, as a
    // finished one goes right after its finish event.
    if (error && !filePath.empty()) {
        ::unlink(filePath.c_str());
        filePath.clear();
    }
    std::optional<base::Data> fileDigest;
    if (digest && !error) fileDigest = digest->finish();
    std::shared_ptr<const URLResponse> response;
    {
        std::lock_guard lock(task->m_mutex);
        task->m_state = URLSessionTaskState::Completed;
        task->m_error = error;
        task->m_downloadDigest = std::move(fileDigest);
        response = task->m_response;
    }
    if (task->m_kind == URLSessionTaskKind::Download) {
        if (written > 0) postWriteProgress();
        if (!error) {
            auto self = task->m_transfer;
            post([self](URLSession& s, URLSessionDelegate& d, URLSessionTask& t) {
                d.URLSessionDownloadTaskDidFinishDownloadingToURL(s, t, self->filePath);
                // The file is the delegate's only while the event runs: what it
                // did not move away goes now, before completion is reported.
                // Once moved, its name is not looked for again: another
                // transfer may have been given it meanwhile.
                if (!t.m_downloadFileMoved) ::unlink(self->filePath.c_str());
                self->filePath.clear();
            });
        }
    }
    // What was reported is the delegate queue's to read; the event itself
    // drops a count that was already sent.
    if (bodyLength > 0 && sent > 0) postSendProgress();

    auto self = task->m_transfer;
    auto s = session;
    auto t = task;
    std::optional<base::Data> body;
    if (hasReplyBody) body = std::move(replyBody);
    else if (!error && task->m_kind != URLSessionTaskKind::Download) body = base::Data{};
    postToDelegateQueue([s, t, self, error, response, body = std::move(body)]() mutable {
        if (t->m_completionHandler) {
            auto handler = std::move(t->m_completionHandler);
            t->m_completionHandler = nullptr;
            handler(std::move(body), response, error);
        }
        if (auto d = s->delegate()) d->URLSessionTaskDidCompleteWithError(*s, *t, error);
        // The download file goes with the transfer, after the events that may move it.
        {
            std::lock_guard lock(t->m_mutex);
            t->m_transfer.reset();
        }
        self.reset();
        s->taskDidEnd(t->m_identifier);
    });
}

} // namespace net
