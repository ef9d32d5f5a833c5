#include "pdf/QpdfSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/PdfError.h"

namespace pdf::detail {

namespace {

base::Error openError(const std::exception& e, const std::string& path, bool passwordGiven) {
    if (const auto* qe = dynamic_cast<const QPDFExc*>(&e); qe && qe->getErrorCode() == qpdf_e_password) {
        return passwordGiven ? pdfError(kPDFWrongPasswordError, "The password does not open the PDF document", path)
                             : pdfError(kPDFPasswordRequiredError, "The PDF document is protected by a password", path);
    }
    return pdfError(kPDFDamagedError, "The file is not a readable PDF document", path).setFailureReason(e.what());
}

struct OutlineWalk {
    QPDF& qpdf;
    int maxDepth;
    std::size_t maxItems;
    std::size_t count = 0;

    std::vector<OutlineItem> items(std::vector<QPDFOutlineObjectHelper> entries, int depth) {
        std::vector<OutlineItem> result;
        for (auto& entry : entries) {
            if (count >= maxItems) {
                break;
            }
            ++count;
            OutlineItem item;
            item.title = entry.getTitle();
            QPDFObjectHandle page = entry.getDestPage();
            if (page.isDictionary()) {
                try {
                    item.pageIndex = qpdf.findPage(page);
                } catch (const std::exception&) {
                    // Points to an object that is not a page of this file.
                }
            }
            if (depth + 1 < maxDepth) {
                item.children = items(entry.getKids(), depth + 1);
            }
            result.push_back(std::move(item));
        }
        return result;
    }
};

} // namespace

base::Result<std::vector<OutlineItem>> readOutline(QPDF& qpdf, int maxDepth, std::size_t maxItems,
                                                   const std::string& path) {
    if (maxDepth <= 0) {
        return std::vector<OutlineItem>{};
    }
    try {
        QPDFOutlineDocumentHelper helper(qpdf);
        OutlineWalk walk{qpdf, maxDepth, maxItems};
        return walk.items(helper.getTopLevelOutlines(), 0);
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
    std::string pattern = target.string() + ".tmpXXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return pdfFileError(errno, target, true);
    }
    const std::filesystem::path temp = pattern;
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return pdfFileError(err, target, true);
    }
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
        writer.setOutputFile(description.c_str(), file, false);
        if (configure) {
            configure(writer);
        }
        writer.write();
    } catch (const std::exception& e) {
        return fail(pdfError(kPDFWriteError, "The PDF document could not be written", target.string())
                        .setFailureReason(e.what()));
    }
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
        return fail(pdfFileError(errno, target, true));
    }
    int closed = std::fclose(file);
    file = nullptr;
    if (closed != 0) {
        return fail(pdfFileError(errno, target, true));
    }
    // mkstemp makes the file private: keep the permissions of the file that
    // is replaced, and give a new one the usual ones.
    struct stat existing {};
    ::chmod(temp.c_str(), ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail(pdfFileError(errno, target, true));
    }
    return {};
}

} // namespace pdf::detail
