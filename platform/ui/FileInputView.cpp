/*
 * Passes a chosen file to the app's handler, as bytes or as the path of a streamed file, once the
 * control's state and the size limit allow it.
 */
#include "ui/FileInputView.h"

#include "ui/MainThread.h"

namespace ui {

bool FileInputView::receiveFile(const std::string& fileName, base::ByteView bytes) {
    checkMainThread("FileInputView::receiveFile");
    // A file of exactly m_maximumBytes still passes.
    if (!isEnabled() || !m_handler || bytes.size() > m_maximumBytes) return false;
    // The handler may replace itself; it runs from a copy.
    auto handler = m_handler;
    handler(fileName, bytes);
    return true;
}

bool FileInputView::receiveUpload(const std::string& fileName, const std::string& path, std::uint64_t bytes) {
    checkMainThread("FileInputView::receiveUpload");
    if (!isEnabled() || !m_uploadHandler || bytes > m_maximumBytes) return false;
    auto handler = m_uploadHandler;
    handler(fileName, path, bytes);
    return true;
}

} // namespace ui
