/*
 * Packs a folder into a two-layer briefing package and unpacks one again. The outer zip holds an
 * XML list and an inner zip. The list carries the MD5 of the inner zip as its checkcode and one
 * digest for each top-level file. Packing has to run from the inside out, because the checkcode
 * covers the finished inner zip and the list must be written before the outer zip can store both.
 * Expanding goes the other way in a staging folder: shape and declared sizes first, then the
 * checkcode, the extraction and the list against the folder, and only then does the result replace
 * the working folder.
 */
#include "briefings/model/BriefingPackage.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <future>
#include <map>
#include <set>
#include <system_error>

#include "base/AsciiCase.h"
#include "base/Base64.h"
#include "base/FileManager.h"
#include "base/FileUtils.h"
#include "base/Localization.h"
#include "base/UUID.h"
#include "base/XMLDocument.h"
#include "base/XMLWriter.h"
#include "log/Log.h"
#include "sec/Digest.h"
#include "zip/Archive.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// Gives the text after the last dot in lower case, so "EFF.DAT" yields "dat" and ".lst" yields
// "lst". A name without a dot and one that ends in a dot both yield an empty string.
std::string lowerExtension(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos) {
        return {};
    }
    return base::asciiLowercase(name.substr(dot + 1));
}

bool isHidden(const std::string& name) {
    return !name.empty() && name.front() == '.';
}

// The path is the file that could not be read or written, which for a failed add is the source
// file and not the archive.
base::Error zipWriteError(const std::string& text, const fs::path& path) {
    base::Error error(archive::kZipErrorDomain, archive::kZipErrorWrite, text);
    error.setUserInfo("path", path.string());
    return error;
}

// Writes a zip from (name, file) pairs, each compressed at `level` (0 stores);
// a file `worthDeflating` refuses is stored.
base::Result<void> writeZip(const fs::path& target, const std::vector<std::pair<std::string, fs::path>>& files,
                            int level, const std::function<bool(const fs::path&)>& worthDeflating = {}) {
    archive::StagedArchive staged(target);
    int errorCode = 0;
    // Truncating means that the archive starts empty even if something already lies at the staging
    // path.
    zip_t* archive = zip_open(staged.stagingPath().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &errorCode);
    if (!archive) {
        return zipWriteError("The archive could not be created", target);
    }
    for (const auto& [name, file] : files) {
        // Start 0 and length -1 take the whole file. libzip only opens a source here and reads its
        // content in zip_close, so the files must stay in place and unchanged until then.
        zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
        const zip_int64_t index =
            source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            // The archive takes over the source only when the add succeeds; after a failed add it
            // is still ours to free.
            if (source) {
                zip_source_free(source);
            }
            zip_discard(archive);
            return zipWriteError("A file could not be added to the archive", file);
        }
        const auto idx = static_cast<zip_uint64_t>(index);
        // Level 0 is tested first, so the predicate is not asked about files that are to be stored
        // anyway. An empty predicate means that each file is deflated.
        if (level == 0 || (worthDeflating && !worthDeflating(file))) {
            zip_set_file_compression(archive, idx, ZIP_CM_STORE, 0);
        } else {
            zip_set_file_compression(archive, idx, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level));
        }
    }
    // A failed zip_close leaves the handle open, so it still has to be discarded. The staged file
    // is placed at the target only after a successful close.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return zipWriteError("The archive could not be written", target);
    }
    return staged.place();
}

// Every regular file below the folder, relative names, hidden top-level
// entries left out. Links are not followed and not packed.
std::vector<std::pair<std::string, fs::path>> packableFiles(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto relative = it->path().lexically_relative(folder);
        if (it.depth() == 0 && isHidden(relative.filename().string())) {
            // A hidden top-level folder must also be kept from being entered, or its files would
            // turn up at depth 1, where the hidden test no longer applies. Hidden names deeper
            // down are packed.
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (it->is_symlink(ec)) {
            continue;
        }
        if (it->is_regular_file(ec)) {
            // The generic form uses forward slashes, as zip entry names require.
            out.emplace_back(relative.generic_string(), it->path());
        }
    }
    // Directory order is unspecified; sorting by relative name makes the entry order depend on the
    // names alone.
    std::sort(out.begin(), out.end());
    return out;
}

// One direct child of a folder, classified without following links. A plain file has both flags
// false.
struct TopEntry {
    std::string name;
    bool isFolder = false;
    bool isOther = false; // a link or anything but a plain file or folder
};

std::vector<TopEntry> topLevelEntries(const fs::path& folder) {
    std::vector<TopEntry> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        TopEntry entry{it->path().filename().string()};
        // symlink_status looks at the link itself, so a link to a folder or file counts as isOther
        // and not as what it points to.
        const auto status = it->symlink_status(ec);
        entry.isFolder = fs::is_directory(status);
        entry.isOther = !entry.isFolder && !fs::is_regular_file(status);
        out.push_back(std::move(entry));
    }
    return out;
}

// Discarding closes the archive without writing anything back, which suits a package opened
// read-only.
struct OuterCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// What the checks on the outer directory learn about an entry, kept so that it can be read later
// by index without looking its name up again.
struct OuterEntry {
    zip_uint64_t index = 0;
    // The uncompressed size from the zip directory. It is only a claim until readOuterEntry has
    // counted the bytes.
    std::uint64_t declaredSize = 0;
    bool stored = false; // not compressed: it cannot expand past what the package holds
};

// Streams one entry of an open archive to `sink`, never past the size its
// directory declares: the first byte over ends the read as a failure, as
// does a sink that answers false or a short entry.
bool readOuterEntry(zip_t* archive, const OuterEntry& entry, const std::function<bool(const char*, std::size_t)>& sink) {
    struct FileCloser {
        void operator()(zip_file_t* file) const { zip_fclose(file); }
    };
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, entry.index, 0));
    if (!file) {
        return false;
    }
    std::vector<char> buffer(1024 * 1024);
    std::uint64_t total = 0;
    // With a declared size of 10, the first request is for 11 bytes. If 10 arrive, the next
    // request is for 1 byte and must return 0, which ends in success. An eleventh byte makes the
    // total 11 and fails before it reaches the sink, so left never wraps below zero.
    for (;;) {
        // One byte more than is left, so that an entry longer than it says is seen.
        const std::uint64_t left = entry.declaredSize - total;
        const auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), left + 1));
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), want);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return total == entry.declaredSize;
        }
        total += static_cast<std::uint64_t>(n);
        if (total > entry.declaredSize || !sink(buffer.data(), static_cast<std::size_t>(n))) {
            return false;
        }
    }
}

} // namespace

// Turns a setting in megabytes into a byte limit. Zero and negative values keep the default, 100
// gives 104857600 bytes, and anything above 65536 is cut to 65536, which also keeps the
// multiplication far from overflow.
BriefingExpandLimits BriefingExpandLimits::fromMegabytesSetting(std::int64_t megabytes) {
    constexpr std::int64_t kMostMegabytes = 64 * 1024;
    BriefingExpandLimits limits;
    if (megabytes > 0)
        limits.maxExpandedBytes = static_cast<std::uint64_t>(std::min(megabytes, kMostMegabytes)) * 1024 * 1024;
    return limits;
}

// Builds the error and logs it in the same call, so call it only when the package is really being
// refused. The display name goes into the error itself, while the technical detail goes into the
// user info and the log. Any code other than kHashVerificationFailed gets the conformity text.
base::Error BriefingPackage::unpackError(UnpackErrorCode code, const std::string& displayName,
                                         const std::string& detail) {
    base::Error error(kUnpackErrorDomain, code,
                      base::localized(code == kHashVerificationFailed ? "Hash verification failed"
                                                                      : "Briefing package is not ARINC conform"),
                      displayName);
    error.setUserInfo("detail", detail);
    LOG_ERROR("Briefing package refused (briefing: %@): %@", displayName.empty() ? "(no name)" : displayName,
              detail);
    return error;
}

// With exactly two names, finding both extensions means one of each. "EFF.DAT" with "list.lst"
// passes, two ".dat" names do not; the part before the dot is not looked at.
bool BriefingPackage::isARINCConformPackageContents(const std::vector<std::string>& names) {
    if (names.size() != 2) {
        return false;
    }
    bool dat = false;
    bool lst = false;
    for (const auto& name : names) {
        const auto ext = lowerExtension(name);
        dat = dat || ext == "dat";
        lst = lst || ext == "lst";
    }
    return dat && lst;
}

// A folder, a missing path or a failed read all give nullopt, so callers cannot tell these apart.
std::optional<base::Data> BriefingPackage::md5BytesFromFileAtPath(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    auto digest = sec::md5OfFile(path);
    if (!digest.ok()) {
        return std::nullopt;
    }
    return *digest;
}

// An empty string means that no digest could be taken. An empty file does not give one, since MD5
// of no bytes is still 16 bytes long.
std::string BriefingPackage::base64md5FromFileAtPath(const fs::path& path) {
    auto digest = md5BytesFromFileAtPath(path);
    return digest ? base::Base64::encode(base::ByteView(*digest)) : std::string();
}

// The high half of each byte comes first, so 0x3F becomes "3F". The digits are upper case, which
// checkFileAtPathWithMD5HexString relies on.
std::string BriefingPackage::hexStringFromData(const base::Data& bytes) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

std::optional<std::string> BriefingPackage::MD5HashFromFile(const fs::path& path) {
    auto digest = md5BytesFromFileAtPath(path);
    return digest ? std::optional<std::string>(hexStringFromData(*digest)) : std::nullopt;
}

// Accepts hex in either case by raising only the caller's digits, because the computed ones are
// already upper case. The length test comes first and keeps the index within both strings.
bool BriefingPackage::checkFileAtPathWithMD5HexString(const fs::path& path, std::string_view hex) {
    auto own = MD5HashFromFile(path);
    if (!own || own->size() != hex.size()) {
        return false;
    }
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (base::asciiUppercase(hex[i]) != (*own)[i]) {
            return false;
        }
    }
    return true;
}

// The text must decode to exactly the length of an MD5 digest before the file is read at all. The
// 16 bytes then become 32 hex digits for the shared comparison.
bool BriefingPackage::checkFileAtPathWithBase64MD5(const fs::path& path, std::string_view base64) {
    auto bytes = base::Base64::decode(base64);
    if (!bytes || bytes->size() != sec::Digest::length(sec::DigestAlgorithm::MD5)) {
        return false;
    }
    return checkFileAtPathWithMD5HexString(path, hexStringFromData(*bytes));
}

// Takes the entries by value because it sorts its own copy. An entry with empty hashData, as pack
// makes for a folder, is written with empty text.
std::string BriefingPackage::hashListXML(const base::Data& checkcode, std::vector<HashedFile> entries) {
    // Literal, case-sensitive order: upper-case names come first.
    std::sort(entries.begin(), entries.end(),
              [](const HashedFile& a, const HashedFile& b) { return a.hrefString < b.hrefString; });
    base::XMLWriter writer;
    writer.writeDeclaration("1.0", "UTF-8");
    writer.startElement("hashfilelist");
    writer.writeAttribute("version", "1.0");
    writer.writeAttribute("toolVersion", "1.0");
    writer.writeElement("checkcode", base::Base64::encode(base::ByteView(checkcode)));
    for (const auto& entry : entries) {
        writer.startElement("hashedfile");
        writer.writeAttribute("href", entry.hrefString);
        writer.writeText(entry.hashData.empty() ? "" : base::Base64::encode(base::ByteView(entry.hashData)));
        writer.endElement();
    }
    return writer.finish();
}

// The working folder receives the inner zip and the list as intermediate files, and both stay
// there afterwards. The target is removed before the inputs are checked, so a failed run does not
// normally leave an older package that could pass for the new one.
base::Result<void> BriefingPackage::pack(const fs::path& effFolder, const fs::path& workingFolder,
                                         const fs::path& target) {
    std::error_code ec;
    fs::remove(target, ec);
    if (!fs::is_directory(effFolder, ec)) {
        return base::Error(kUnpackErrorDomain, kNotARINCConform, "The eff folder is missing")
            .setUserInfo("path", effFolder.string());
    }
    fs::create_directories(workingFolder, ec);

    // The digests of the listed entries are taken while the inner zip is
    // written: both read the same files, and the zip is the slower of the two.
    std::vector<TopEntry> top;
    // Hidden entries and links are dropped here as packableFiles drops them, so that the list does
    // not name something the inner zip leaves out on purpose.
    for (auto& entry : topLevelEntries(effFolder)) {
        if (!isHidden(entry.name) && !entry.isOther) {
            top.push_back(std::move(entry));
        }
    }
    // The task reads top and effFolder by reference, so top must not be changed while it runs and
    // has to be declared before the future. The future from std::async waits in its destructor, so
    // an early exit cannot leave the task with dangling references.
    auto digests = std::async(std::launch::async, [&top, &effFolder] {
        std::vector<HashedFile> out;
        out.reserve(top.size());
        for (const auto& entry : top) {
            HashedFile hashed{entry.name, {}};
            if (!entry.isFolder) {
                hashed.hashData = md5BytesFromFileAtPath(effFolder / entry.name).value_or(base::Data{});
            }
            out.push_back(std::move(hashed));
        }
        return out;
    });

    const fs::path data = workingFolder / kDataName;
    // Deflates at level 6, except for files that deflateShrinks turns down, which are stored.
    auto zipped = writeZip(data, packableFiles(effFolder), 6, archive::deflateShrinks);
    auto entries = digests.get();
    if (!zipped.ok()) {
        return zipped.error();
    }
    // The checkcode covers the bytes of the finished zip file, so it can be taken only after
    // writeZip has put it in place.
    auto checkcode = md5BytesFromFileAtPath(data);
    if (!checkcode) {
        return zipWriteError("The inner archive could not be read back", data);
    }
    const fs::path list = workingFolder / kListName;
    if (auto written = base::FileManager::writeAtomically(list, hashListXML(*checkcode, std::move(entries)));
        !written.ok()) {
        return written.error();
    }
    // The inner zip is compressed already; the outer one only stores it.
    return writeZip(target, {{kListName, list}, {kDataName, data}}, 0);
}

// Nothing touches the working folder until all checks have passed; until then a failure returns
// early and the cleanup removes the staging folder. Errors from unpackError blame the package,
// while those from zipWriteError report trouble with local files.
base::Result<void> BriefingPackage::expand(const fs::path& package, const fs::path& workingFolder,
                                           const std::string& displayName, const ExpandLimits& limits) {
    std::error_code ec;
    // Everything lands in a staging folder beside the working folder first.
    const fs::path staging =
        workingFolder.parent_path() / ("." + workingFolder.filename().string() + ".unpack-" + base::UUID::random().uuidString());
    // Removes the staging folder on each way out; an empty path turns it off. It is declared
    // before the archive, so on an early return the archive is closed first and the folder removed
    // after it.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            if (!path.empty()) fs::remove_all(path, ignored);
        }
    } cleanup{staging};
    const fs::path list = staging / kListName;
    const fs::path data = staging / kDataName;

    // The outer zip: exactly a ".dat" and a ".lst" entry, plain names, no
    // links, each with a declared size.
    int errorCode = 0;
    std::unique_ptr<zip_t, OuterCloser> archive(zip_open(package.c_str(), ZIP_RDONLY, &errorCode));
    if (!archive) {
        return base::Error(archive::kZipErrorDomain, archive::kZipErrorOpen, "The archive could not be opened")
            .setUserInfo("path", package.string());
    }
    OuterEntry listEntry;
    OuterEntry dataEntry;
    {
        const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
        std::vector<std::string> names;
        std::vector<OuterEntry> entries;
        bool plain = true;
        // Three entries are enough to see that the count is not two, so a package with a huge
        // directory is not walked to its end.
        for (zip_int64_t i = 0; i < count && i < 3; ++i) {
            const auto index = static_cast<zip_uint64_t>(i);
            const char* name = zip_get_name(archive.get(), index, 0);
            zip_uint8_t opsys = 0;
            zip_uint32_t attributes = 0;
            zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes);
            // For entries made on Unix, the upper 16 bits of the attributes hold the file mode.
            // 0xA1FF0000 shifts to 0xA1FF, and its type bits 0xA000 mark a symbolic link.
            const bool link = opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
            // The null test must come first, since the later tests would build a string from the
            // name.
            if (!name || link || !base::FileUtils::isPlainFileName(name) || std::string(name).find('\\') != std::string::npos) {
                plain = false;
            }
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
                plain = false;
            }
            names.emplace_back(name ? name : "");
            // Both the method and the equality of the two sizes are required. An entry that says
            // it is stored but declares different sizes is treated as compressed and gets the
            // extra reading pass.
            const bool stored = (stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method == ZIP_CM_STORE &&
                                (stat.valid & ZIP_STAT_COMP_SIZE) && stat.comp_size == stat.size;
            entries.push_back({index, stat.size, stored});
        }
        // The count is tested first, so names[0] and names[1] are known to exist when they are
        // indexed.
        if (count != 2 || !plain || !isARINCConformPackageContents(names) ||
            lowerExtension(names[0]) == lowerExtension(names[1])) {
            return unpackError(kNotARINCConform, displayName,
                               "expected exactly .lst and .dat, got " + std::to_string(count) + " file(s)");
        }
        // The two entries may stand in either order in the package.
        const bool listFirst = lowerExtension(names[0]) == "lst";
        listEntry = entries[listFirst ? 0 : 1];
        dataEntry = entries[listFirst ? 1 : 0];
    }
    // The bound has to be checked before the list is read, because readOuterEntry then holds the
    // in-memory copy to this declared size.
    if (listEntry.declaredSize == 0 || listEntry.declaredSize > kMaxListBytes) {
        return unpackError(kHashVerificationFailed, displayName, "no usable eff.lst");
    }
    // The data may use only what the list leaves of the limit: with a limit of 100 and a list of
    // 10, a size of 90 passes and 91 is refused.
    if (dataEntry.declaredSize > limits.maxExpandedBytes - listEntry.declaredSize) {
        return unpackError(kNotARINCConform, displayName,
                           "eff.dat declares " + std::to_string(dataEntry.declaredSize) +
                               " bytes, more than a package may expand to");
    }

    // The list, read into memory (it is small), and what it names.
    std::string listBytes;
    if (!readOuterEntry(archive.get(), listEntry, [&](const char* bytes, std::size_t n) {
            listBytes.append(bytes, n);
            return true;
        })) {
        return unpackError(kHashVerificationFailed, displayName, "eff.lst could not be read");
    }
    auto listDocument = base::XMLDocument::parse(base::ByteView(
        reinterpret_cast<const std::uint8_t*>(listBytes.data()), listBytes.size()));
    if (!listDocument.ok()) {
        return unpackError(kHashVerificationFailed, displayName, "eff.lst is not well-formed");
    }
    // Exactly one checkcode is accepted, as with two it would be unclear which one counts.
    auto checkcodes = listDocument->nodesForXPath("/hashfilelist/checkcode");
    if (!checkcodes.ok() || checkcodes->size() != 1) {
        return unpackError(kHashVerificationFailed, displayName, "No check codes in eff.lst");
    }
    const auto checkcode = base::Base64::decode(checkcodes->front().stringValue());

    // The inner zip's checkcode. A compressed eff.dat could expand far past
    // what the peer sent: its checkcode is taken from the package before
    // anything is written, so that one that fails costs reading, never disk.
    // A stored one (as this system packs it) writes no more than the package
    // already holds: it is checked as it is written, in one pass.
    const auto innerDigest = [&](const std::function<bool(const char*, std::size_t)>& also) -> std::optional<base::Data> {
        // Each block is hashed before it is handed on, so the digest covers the very bytes that
        // the callback receives. A callback that answers false gives nullopt just as a read
        // failure does, so the caller has to remember which one it was.
        sec::Digest digest(sec::DigestAlgorithm::MD5);
        if (!readOuterEntry(archive.get(), dataEntry, [&](const char* bytes, std::size_t n) {
                digest.update(base::ByteView(reinterpret_cast<const std::uint8_t*>(bytes), n));
                return !also || also(bytes, n);
            })) {
            return std::nullopt;
        }
        return digest.finish();
    };
    const auto matchesCheckcode = [&](const std::optional<base::Data>& digest) {
        // A checkcode that did not decode matches nothing, so it ends as a failed verification.
        return checkcode && digest && !digest->empty() && *checkcode == *digest;
    };
    std::optional<base::Data> firstDigest;
    if (!dataEntry.stored) {
        firstDigest = innerDigest({});
        if (!firstDigest) {
            return unpackError(kNotARINCConform, displayName, "eff.dat could not be read or is larger than it declares");
        }
        if (!matchesCheckcode(firstDigest)) {
            return unpackError(kHashVerificationFailed, displayName, "CRC-Fail " + data.string());
        }
    }

    // The two entries go to the staging folder. The digest is taken as they
    // are written, so the file kept is the one checked.
    fs::create_directories(staging, ec);
    if (ec) {
        return zipWriteError("The staging folder could not be created", staging);
    }
    if (auto written = base::FileManager::writeAtomically(list, listBytes); !written.ok()) {
        return written.error();
    }
    {
        std::ofstream out(data, std::ios::binary | std::ios::trunc);
        if (!out) {
            return zipWriteError("eff.dat could not be written", data);
        }
        // Tells a failed write apart from a failed read, since innerDigest returns nullopt for
        // both.
        bool writeFailed = false;
        const auto secondDigest = innerDigest([&](const char* bytes, std::size_t n) {
            writeFailed = !archive::writeInPieces(out, bytes, n);
            return !writeFailed;
        });
        // Flushing before the digest is judged brings out errors on bytes still in the buffer, and
        // makes the file complete on disk before the extraction opens it.
        if (writeFailed || !out.flush()) {
            return zipWriteError("eff.dat could not be written", data);
        }
        // Without a first digest this was the first reading of a stored entry, so the failure is
        // put down to the package. If a first pass has already succeeded, the same failure is
        // reported as a local one below.
        if (!secondDigest && !firstDigest) {
            return unpackError(kNotARINCConform, displayName, "eff.dat could not be read or is larger than it declares");
        }
        if (!secondDigest) {
            return zipWriteError("eff.dat could not be written", data);
        }
        // A compressed entry had its first digest checked against the checkcode, so it is enough
        // that the second equals the first. A stored entry has had no check yet and is compared
        // with the checkcode itself.
        if (firstDigest ? *secondDigest != *firstDigest : !matchesCheckcode(secondDigest)) {
            return unpackError(kHashVerificationFailed, displayName, "CRC-Fail " + data.string());
        }
    }
    archive.reset();

    // The inner zip, within what is left of the limit.
    const fs::path eff = staging / kEffFolderName;
    // The list and the inner zip count against the same budget as the extracted files: with a
    // limit of 1000, a list of 10 and data of 400, the extraction may write 590 bytes.
    const archive::ExtractLimits innerLimits{limits.maxEntries,
                                             limits.maxExpandedBytes - listEntry.declaredSize - dataEntry.declaredSize};
    // The digests of the top-level files are taken as they are written; the
    // last write of a name is the file that stays.
    std::map<std::string, sec::Digest> written;
    // Gives the name only for entries directly in the folder: "./a" becomes "a", while "a/b" has a
    // parent and gives nullopt. Nested files need no digest of their own, as the list names
    // top-level entries only.
    const auto topLevelName = [](const std::string& name) -> std::optional<std::string> {
        const fs::path normal = fs::path(name).lexically_normal();
        if (normal.empty() || normal.has_parent_path()) return std::nullopt;
        return normal.string();
    };
    archive::ExtractObserver observer;
    observer.entryStarts = [&](const std::string& name) {
        // Replacing the digest starts it afresh when a name occurs again; merely inserting would
        // keep the old one and mix the bytes of both writes.
        if (auto top = topLevelName(name)) written.insert_or_assign(*top, sec::Digest(sec::DigestAlgorithm::MD5));
    };
    observer.bytes = [&](const std::string& name, const char* bytes, std::size_t n) {
        if (auto top = topLevelName(name))
            if (auto it = written.find(*top); it != written.end())
                it->second.update(base::ByteView(reinterpret_cast<const std::uint8_t*>(bytes), n));
    };
    if (auto innerExtracted = archive::extractArchive(data, eff, innerLimits, observer); !innerExtracted.ok()) {
        auto error = unpackError(kNotARINCConform, displayName, "eff.dat could not be expanded");
        // The extraction's own error is attached, so the caller can still see the cause behind the
        // general refusal.
        return error.setUnderlyingError(innerExtracted.error());
    }

    // The list and the eff folder's top level must name the same entries.
    auto hashed = listDocument->nodesForXPath("/hashfilelist/hashedfile");
    if (!hashed.ok()) {
        return unpackError(kHashVerificationFailed, displayName, "eff.lst could not be read");
    }
    std::map<std::string, std::string> listed; // href -> Base64 digest
    for (const auto& node : *hashed) {
        auto href = node.attribute("href");
        // emplace reports false for an href already in the map, so a repeated name is refused and
        // cannot override the first digest. The plain-name test keeps eff / href directly inside
        // the eff folder.
        if (!href || !base::FileUtils::isPlainFileName(*href) || !listed.emplace(*href, node.stringValue()).second) {
            return unpackError(kHashVerificationFailed, displayName, "eff.lst names an unusable or repeated file");
        }
    }
    // Hidden entries are not filtered here, unlike in pack, so a hidden file that came with the
    // package must be listed or the package is refused.
    std::map<std::string, TopEntry> present;
    for (auto& entry : topLevelEntries(eff)) {
        present.emplace(entry.name, entry);
    }
    for (const auto& [name, entry] : present) {
        if (!listed.count(name)) {
            return unpackError(kHashVerificationFailed, displayName, "file not in eff.lst: " + name);
        }
    }
    // Names and kinds are settled for the whole list before any digest is compared, so a missing
    // entry is reported ahead of a wrong digest.
    std::vector<std::pair<fs::path, std::string>> toCheck;
    for (const auto& [href, digest] : listed) {
        auto it = present.find(href);
        if (it == present.end()) {
            return unpackError(kHashVerificationFailed, displayName, "CRC-Fail, file " + (eff / href).string() + " missing");
        }
        if (it->second.isOther) {
            return unpackError(kNotARINCConform, displayName, "not a plain file: " + href);
        }
        if (it->second.isFolder) {
            // A folder has no bytes of its own; the checkcode covers its content.
            if (!digest.empty()) {
                return unpackError(kHashVerificationFailed, displayName, "CRC-Fail, file " + (eff / href).string());
            }
            continue;
        }
        toCheck.emplace_back(eff / href, digest);
    }
    // Each listed file against the digest taken as it was written; one the
    // extraction did not write under its own name is read.
    for (const auto& [path, expected] : toCheck) {
        auto it = written.find(path.filename().string());
        bool matches = false;
        if (it == written.end()) {
            matches = checkFileAtPathWithBase64MD5(path, expected);
        } else {
            const auto decoded = base::Base64::decode(expected);
            // finish is called once for each digest, since the hrefs in listed are unique and each
            // path therefore occurs once in toCheck.
            matches = decoded && decoded->size() == sec::Digest::length(sec::DigestAlgorithm::MD5) &&
                      *decoded == it->second.finish();
        }
        if (!matches) {
            return unpackError(kHashVerificationFailed, displayName, "CRC-Fail, file " + path.string());
        }
    }

    // All checked: the staging folder becomes the working folder in one
    // step, so that a kill finds the earlier unpack or this one, whole. The
    // earlier one is left under the staging name (removed below, or by the
    // start-up sweep of temporary names).
    fs::create_directories(workingFolder.parent_path(), ec);
    // symlink_status keeps a link to a folder from counting as a folder. Such a link is removed
    // and replaced below, and its target is left alone.
    if (fs::is_directory(fs::symlink_status(workingFolder, ec))) {
        // The exchange needs both names to exist, which is why it is used only when a folder is
        // already there. At no moment is the working folder's name missing.
        if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, workingFolder.c_str(), RENAME_EXCHANGE) != 0) {
            return zipWriteError("The working folder could not be put in place", workingFolder);
        }
        return {}; // the cleanup removes the earlier unpack, now at `staging`
    }
    fs::remove_all(workingFolder, ec); // anything but a folder there
    fs::rename(staging, workingFolder, ec);
    // rename sets ec anew, so this tests the rename alone. If the removal before it failed and
    // left something in the way, that shows up here as well.
    if (ec) {
        return zipWriteError("The working folder could not be put in place", workingFolder);
    }
    // The staging name no longer exists after the rename, so the cleanup has nothing left to
    // remove and is turned off.
    cleanup.path.clear();
    return {};
}

} // namespace corvane
