/*
 * Opens PDF documents through qpdf, reads their outlines and writes them to disk, turning qpdf's
 * exceptions into the layer's error results. Opening gives a shared document that the outline
 * reader and the writer then take by reference. The outline walk carries its limits and its record
 * of visited entries through the recursion. Writing fills a temporary file completely before a
 * rename puts it in the target's place.
 */
#include "pdf/QpdfSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/PdfError.h"

namespace pdf::detail {

namespace {

// qpdf reports a missing and a wrong password with the same code, so the caller has to say whether
// one was given.
base::Error openError(const std::exception& e, const std::string& path, bool passwordGiven) {
    if (const auto* qe = dynamic_cast<const QPDFExc*>(&e); qe && qe->getErrorCode() == qpdf_e_password) {
        return passwordGiven ? pdfError(kPDFWrongPasswordError, "The password does not open the PDF document", path)
                             : pdfError(kPDFPasswordRequiredError, "The PDF document is protected by a password", path);
    }
    return pdfError(kPDFDamagedError, "The file is not a readable PDF document", path).setFailureReason(e.what());
}

// qpdf's outline helper builds the whole tree as it is made, and an entry
// whose /Next leads back to an entry it has seen keeps it adding kids until
// memory runs out. The walk reads the entries' dictionaries itself and visits
// each object once, however its links loop or join.
struct OutlineWalk {
    QPDF& qpdf;
    int maxDepth;
    std::size_t maxItems;
    // Shared by all levels of the recursion, so `maxItems` limits the whole tree and not one list.
    std::size_t count = 0;
    std::set<QPDFObjGen> seen{};
    std::optional<QPDFNameTreeObjectHelper> namedDestinations{};
    // Set even when no name tree is found, so a document without one is not searched again for
    // each entry.
    bool namedDestinationsLooked = false;

    // A direct dictionary sits inside one object, so only an indirect one can
    // be reached twice.
    bool firstVisit(QPDFObjectHandle& entry) {
        // The test also records the entry: insert reports true just the first time.
        return !entry.isIndirect() || seen.insert(entry.getObjGen()).second;
    }

    // Names are looked up in the catalog's /Dests dictionary, strings in the name tree under
    // /Names. A destination that is not found gives null, which pageIndex turns into no index.
    QPDFObjectHandle resolveNamed(QPDFObjectHandle name) {
        QPDFObjectHandle found;
        if (name.isName()) {
            auto dests = qpdf.getRoot().getKey("/Dests");
            if (dests.isDictionary()) {
                found = dests.getKey(name.getName());
            }
        } else {
            if (!namedDestinationsLooked) {
                namedDestinationsLooked = true;
                auto names = qpdf.getRoot().getKey("/Names");
                auto dests = names.isDictionary() ? names.getKey("/Dests") : QPDFObjectHandle::newNull();
                if (dests.isDictionary()) {
                    namedDestinations.emplace(dests, qpdf);
                }
            }
            if (!namedDestinations || !namedDestinations->findObject(name.getUTF8Value(), found)) {
                return QPDFObjectHandle::newNull();
            }
        }
        if (!found.isInitialized()) {
            return QPDFObjectHandle::newNull();
        }
        // The value is either the destination itself or a dictionary that holds it under /D.
        return found.isDictionary() ? found.getKey("/D") : found;
    }

    // Uses /Dest, and a /GoTo action when there is none. Exceptions are caught here, per entry, so
    // a bad destination costs that entry its page index but does not stop the outline.
    std::optional<int> pageIndex(QPDFObjectHandle& entry) {
        try {
            auto dest = entry.getKey("/Dest");
            if (dest.isNull()) {
                auto action = entry.getKey("/A");
                if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo")) {
                    dest = action.getKey("/D");
                }
            }
            if (dest.isName() || dest.isString()) {
                dest = resolveNamed(dest);
            }
            if (!dest.isArray() || dest.getArrayNItems() == 0) {
                return std::nullopt;
            }
            auto page = dest.getArrayItem(0);
            if (page.isDictionary()) {
                return qpdf.findPage(page);
            }
        } catch (const std::exception&) {
            // A damaged destination, or one that is not a page of this file.
        }
        return std::nullopt;
    }

    // Follows siblings in a loop and children by recursion, so a long list does not deepen the
    // stack. Children are read before the next sibling and use up the same count: with a limit of
    // 3 and A holding A1 and A2, a following B is dropped.
    std::vector<OutlineItem> items(QPDFObjectHandle entry, int depth) {
        std::vector<OutlineItem> result;
        // firstVisit comes last because it marks the entry. An entry seen before ends the list,
        // which is what breaks a loop of /Next links.
        for (; entry.isDictionary() && count < maxItems && firstVisit(entry); entry = entry.getKey("/Next")) {
            ++count;
            OutlineItem item;
            auto title = entry.getKey("/Title");
            if (title.isString()) {
                item.title = title.getUTF8Value();
            }
            item.pageIndex = pageIndex(entry);
            // The top level is depth 0, so a `maxDepth` of 2 reads children at depth 0 and stops
            // at depth 1.
            if (depth + 1 < maxDepth) {
                item.children = items(entry.getKey("/First"), depth + 1);
            }
            result.push_back(std::move(item));
        }
        return result;
    }
};

} // namespace

base::Result<std::vector<OutlineItem>> readOutline(QPDF& qpdf, int maxDepth, std::size_t maxItems,
                                                   const std::string& path) {
    // items() reads its own level without checking the depth, so zero levels must be handled here.
    if (maxDepth <= 0) {
        return std::vector<OutlineItem>{};
    }
    try {
        auto outlines = qpdf.getRoot().getKey("/Outlines");
        if (!outlines.isDictionary()) {
            return std::vector<OutlineItem>{};
        }
        OutlineWalk walk{qpdf, maxDepth, maxItems};
        return walk.items(outlines.getKey("/First"), 0);
    } catch (const std::exception& e) {
        return pdfError(kPDFDamagedError, "The outline of the PDF document cannot be read", path)
            .setFailureReason(e.what());
    }
}

base::Result<std::shared_ptr<QPDF>> openQPDF(const std::filesystem::path& path, const std::string& password) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return pdfFileError(ENOENT, path, false);
    }
    try {
        auto qpdf = std::make_shared<QPDF>();
        qpdf->setSuppressWarnings(true);
        qpdf->processFile(path.c_str(), password.empty() ? nullptr : password.c_str());
        return qpdf;
    } catch (const std::exception& e) {
        return openError(e, path.string(), !password.empty());
    }
}

// qpdf reads from `data` without copying it, so the buffer must stay alive as long as the returned
// document.
base::Result<std::shared_ptr<QPDF>> openQPDFData(const char* data, std::size_t size, const std::string& password) {
    try {
        auto qpdf = std::make_shared<QPDF>();
        qpdf->setSuppressWarnings(true);
        qpdf->processMemoryFile("memory", data, size, password.empty() ? nullptr : password.c_str());
        return qpdf;
    } catch (const std::exception& e) {
        return openError(e, {}, !password.empty());
    }
}

base::Result<void> writeQPDFAtomically(QPDF& qpdf, const std::filesystem::path& target,
                                       const std::function<void(QPDFWriter&)>& configure) {
    // The temporary file lies in the target's directory, since a rename is atomic only within one
    // file system. mkstemp fills in the X characters in place, so `pattern` holds the real name
    // afterwards.
    std::string pattern = target.string() + ".tmpXXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return pdfFileError(errno, target, true);
    }
    const std::filesystem::path temp = pattern;
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        // Saved first, because close and unlink may overwrite errno.
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return pdfFileError(err, target, true);
    }
    // Cleans up after a failure. It sees `file` by reference, so once that is null the stream is
    // not closed twice. Callers build the error from errno before this body runs.
    auto fail = [&](base::Error error) -> base::Result<void> {
        if (file) {
            std::fclose(file);
        }
        ::unlink(temp.c_str());
        return error;
    };
    // The writer keeps the name's pointer until it has written: the text must outlive it.
    const std::string description = target.filename().string();
    try {
        QPDFWriter writer(qpdf);
        // The false leaves closing to this function, which still has to flush and sync the stream.
        writer.setOutputFile(description.c_str(), file, false);
        if (configure) {
            configure(writer);
        }
        writer.write();
    } catch (const std::exception& e) {
        return fail(pdfError(kPDFWriteError, "The PDF document could not be written", target.string())
                        .setFailureReason(e.what()));
    }
    // fflush hands the buffered bytes to the system and fsync puts them on disk, in that order and
    // before the rename; otherwise a crash could leave the target's name on incomplete data.
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
        return fail(pdfFileError(errno, target, true));
    }
    int closed = std::fclose(file);
    // fclose ends the stream even when it fails, so the pointer is cleared before the result is
    // checked.
    file = nullptr;
    if (closed != 0) {
        return fail(pdfFileError(errno, target, true));
    }
    // mkstemp makes the file private: keep the permissions of the file that
    // is replaced, and a new one stays private to its user.
    struct stat existing {};
    ::chmod(temp.c_str(), ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0600);
    // Comes last, so the target's name moves to a file that is complete and already has its
    // permissions.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail(pdfFileError(errno, target, true));
    }
    return {};
}

} // namespace pdf::detail
