#include "ui/FileInputView.h"

#include "ui/MainThread.h"

namespace ui {

bool FileInputView::receiveFile(const std::string& fileName, base::ByteView bytes) {
    checkMainThread("FileInputView::receiveFile");
    if (!isEnabled() || !m_handler || bytes.size() > m_maximumBytes) return false;
    // The handler may replace itself; it runs from a copy.
    auto handler = m_handler;
    handler(fileName, bytes);
    return true;
}

} // namespace ui
