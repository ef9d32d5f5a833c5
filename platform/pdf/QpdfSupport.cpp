#include "pdf/QpdfSupport.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/FileManager.h"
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

} // namespace

base::Result<std::shared_ptr<QPDF>> openQPDF(const std::filesystem::path& path, const std::string& password) {
    if (!base::FileManager::fileExists(path)) {
        return base::FileManager::fileError(ENOENT, path, false, "open");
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
        return base::FileManager::fileError(errno, target, true, "write");
    }
    const std::filesystem::path temp = pattern;
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return base::FileManager::fileError(err, target, true, "write");
    }
    auto fail = [&](base::Error error) -> base::Result<void> {
        if (file) {
            std::fclose(file);
        }
        ::unlink(temp.c_str());
        return error;
    };
    try {
        QPDFWriter writer(qpdf);
        writer.setOutputFile(target.filename().c_str(), file, false);
        if (configure) {
            configure(writer);
        }
        writer.write();
    } catch (const std::exception& e) {
        return fail(pdfError(kPDFWriteError, "The PDF document could not be written", target.string())
                        .setFailureReason(e.what()));
    }
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
        return fail(base::FileManager::fileError(errno, target, true, "write"));
    }
    int closed = std::fclose(file);
    file = nullptr;
    if (closed != 0) {
        return fail(base::FileManager::fileError(errno, target, true, "write"));
    }
    // mkstemp makes the file private: keep the permissions of the file that
    // is replaced, and give a new one the usual ones.
    struct stat existing {};
    ::chmod(temp.c_str(), ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail(base::FileManager::fileError(errno, target, true, "write"));
    }
    return {};
}

} // namespace pdf::detail
