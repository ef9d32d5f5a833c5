/*
 * Puts files received from peers into the documents folder under a name that is still free. A
 * protocol message arrives by notification on the main queue and goes to store, which takes a file
 * from the incoming folder or bytes from the message itself; a nearby resource comes in through
 * storeResource. Both clean the name, make sure of the documents folder and finish in
 * placeUnderFreeName. That step leaves its source in place, so its callers remove it, and for
 * received files they do so just after success.
 */
#include "transfer/screens/CRTransferReceivedFiles.h"

#include "base/DispatchQueue.h"
#include "base/FileManager.h"
#include "base/NotificationCenter.h"
#include "base/UUID.h"
#include "log/Log.h"
#include "transfer/model/CRProtocolMessageManager.h"

namespace corvane {

namespace {

// Enough for every copy a crew would keep of one name; past it the file is refused, not overwritten.
constexpr int kMaxNumberedCopies = 999;

// A missing key and a value that is not text both give an empty string, so a message without a
// module is treated as another module's.
std::string textOf(const base::ValueDictionary& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return {};
    const std::string* text = found->second.asString();
    return text ? *text : std::string();
}

// Compares the paths as text, without the disk. In "/data/in", the file "/data/in/a.pdf" passes;
// "/data/in/sub/a.pdf" does not, and "/data/in/../a.pdf" becomes "/data/a.pdf" and fails too.
bool isDirectlyInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    // A folder that was not set holds nothing, so each file is refused until it is.
    if (folder.empty()) return false;
    const auto parent = file.lexically_normal().parent_path();
    const auto expected = folder.lexically_normal();
    // A trailing separator makes a path's normal form end in an empty component.
    return parent == expected || (parent == expected.parent_path() && expected.filename().empty());
}

// "Leg 2.pdf" becomes "Leg2.pdf". Just the plain space goes; tabs and other blanks are left to the
// name check.
std::string withoutSpaces(std::string name) {
    std::erase(name, ' ');
    return name;
}

} // namespace

CRTransferReceivedFiles::CRTransferReceivedFiles(Paths paths, base::NotificationCenter& center)
    : m_paths(std::move(paths)) {
    // The handler holds this object by a plain pointer, so the observation must not outlast it.
    m_observer = center.addObserver(kDidReceiveProtocolMessageNotification, nullptr, &base::DispatchQueue::main(),
                                    [this](const CRReceivedProtocolMessage& received) {
                                        // Only files for the transfer area; other modules' files stay theirs.
                                        if (textOf(received.protocolMessage, "Module") != "transfer") return;
                                        // The result is kept, a failure too, before the handler is
                                        // told, so the handler already finds it in m_last.
                                        m_last = store(received);
                                        if (m_last) {
                                            if (m_didStore) m_didStore(*m_last);
                                        } else {
                                            LOG_WARN("[Transfer] A received file was not stored: %@",
                                                     m_last.error().debugDescription());
                                        }
                                    });
}

base::Result<std::filesystem::path> CRTransferReceivedFiles::store(const CRReceivedProtocolMessage& received) const {
    m_sequence.check();
    const auto& message = received.protocolMessage;
    // Repeats the notification handler's test, so the rule also holds when store is called
    // directly.
    if (textOf(message, "Module") != "transfer")
        return transferError(CRTransferError::badName, "The file belongs to another module.");
    // The spaces go first, so the name that is checked is the name that is used.
    auto name = CRTransferNames::incomingFileName(withoutSpaces(textOf(message, "FileName")));
    if (!name) return name.error();
    std::string fileName = *name;
    // A sender names a file without its extension and gives the extension's
    // type; the type brings the extension back.
    if (std::filesystem::path(fileName).extension().empty()) {
        // For "chart" with a type that maps to "pdf" the name becomes "chart.pdf"; a type without
        // a known extension leaves it as it is.
        const auto extension = CRProtocolMessageManager().fileExtensionForMimeType(textOf(message, "OriginFileType"));
        if (!extension.empty()) fileName += "." + extension;
        // The name has grown by text derived from the sender's type, so it has to pass the check
        // again.
        auto checked = CRTransferNames::incomingFileName(fileName);
        if (!checked) return checked.error();
        fileName = *checked;
    }
    if (auto made = base::FileManager::createDirectory(m_paths.documents); !made) return made.error();

    if (received.filePath) {
        if (!isDirectlyInside(*received.filePath, m_paths.incoming) ||
            !base::FileManager::fileExists(*received.filePath) || base::FileManager::isDirectory(*received.filePath))
            return transferError(CRTransferError::unreadable, "The received file is not in the incoming folder.");
        auto placed = placeUnderFreeName(*received.filePath, fileName);
        // The target is by now a link of its own, so dropping the incoming name does not touch the
        // stored file. After a failure the incoming file stays where it was.
        if (placed) {
            std::error_code ignored;
            std::filesystem::remove(*received.filePath, ignored);
        }
        return placed;
    }

    // A version-1 peer sends the bytes inside the message.
    const auto found = message.find("Data");
    const base::Data* data = found == message.end() ? nullptr : found->second.asData();
    if (!data || data->empty()) return transferError(CRTransferError::unreadable, "The received file has no data.");
    // Written whole under a hidden name first, so the list never shows half a file.
    const auto partial = m_paths.documents / ("." + base::UUID::random().uuidString() + ".part");
    if (auto written = base::FileManager::writeAtomically(partial, base::ByteView(*data)); !written)
        return written.error();
    auto placed = placeUnderFreeName(partial, fileName);
    std::error_code ignored;
    // Goes on success and on failure alike: the stored file has its own link, and a refused one
    // must leave no hidden remains.
    std::filesystem::remove(partial, ignored);
    return placed;
}

// Follows store for a file already on disk, but it gets no type, so a name without an extension is
// not given one. Names ending in ".eff" are turned away before the file is looked at.
base::Result<std::filesystem::path> CRTransferReceivedFiles::storeResource(const std::string& resourceName,
                                                                          const std::filesystem::path& file) const {
    m_sequence.check();
    if (std::filesystem::path(resourceName).extension() == ".eff")
        return transferError(CRTransferError::badName, "A briefing package is the briefing hand-over's.");
    if (!isDirectlyInside(file, m_resourceFolder) || !base::FileManager::fileExists(file) ||
        base::FileManager::isDirectory(file))
        return transferError(CRTransferError::unreadable, "The received resource is not in the nearby folder.");
    auto name = CRTransferNames::incomingFileName(withoutSpaces(resourceName));
    if (!name) return name.error();
    if (auto made = base::FileManager::createDirectory(m_paths.documents); !made) return made.error();
    auto placed = placeUnderFreeName(file, *name);
    if (placed) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
    return placed;
}

// Tries the plain name first, then numbered names from 2 up to the limit, and returns the path
// that was taken. The finished file is not removed here on any outcome; a hidden copy made on the
// way is this method's own to remove.
base::Result<std::filesystem::path> CRTransferReceivedFiles::placeUnderFreeName(const std::filesystem::path& finished,
                                                                               const std::string& name) const {
    std::filesystem::path source = finished;
    std::filesystem::path copy;
    for (int number = 1; number <= kMaxNumberedCopies; ++number) {
        const auto target = m_paths.documents / (number == 1 ? name : CRTransferNames::numberedName(name, number));
        // A link takes the name only when it is free, in one step.
        auto linked = base::FileManager::linkItem(source, target);
        if (linked) {
            if (!copy.empty()) {
                std::error_code ignored;
                std::filesystem::remove(copy, ignored);
            }
            return target;
        }
        // A taken name moves on to the next number. Any other failure leads to the copy below.
        if (linked.error().code() == base::kFileWriteFileExistsError) continue;
        // The copy has been tried already and linking still fails, so the error is returned. This
        // also ends the loop, which would otherwise retry the same number without end.
        if (!copy.empty()) {
            std::error_code ignored;
            std::filesystem::remove(copy, ignored);
            return linked.error();
        }
        // Another file system: a hidden copy beside the area's files, then linked.
        copy = m_paths.documents / ("." + base::UUID::random().uuidString() + ".part");
        if (auto copied = base::FileManager::copyItem(source, copy); !copied) return copied.error();
        // From here on the links are made from the copy, which lies in the same folder as the
        // target.
        source = copy;
        // Cancels the loop's step so the same name is tried again: at number 3 it drops to 2 and
        // the loop brings it back to 3.
        --number;
    }
    // All the names are taken, so the copy, if one was made, is of no more use.
    if (!copy.empty()) {
        std::error_code ignored;
        std::filesystem::remove(copy, ignored);
    }
    return transferError(CRTransferError::nameExists, "No free name for \"" + name + "\".");
}

} // namespace corvane
