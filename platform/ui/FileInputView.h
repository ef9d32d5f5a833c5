#pragma once

#include <functional>
#include <string>

#include "base/Data.h"
#include "ui/Button.h"

namespace ui {

// A button that asks the user for a file of their own device (the page's
// file chooser) and hands its bytes to the app. Files larger than
// maximumBytes() are refused before they reach the handler.
class FileInputView : public Button {
public:
    static constexpr size_t kDefaultMaximumBytes = 180 * 1024;
    using FileHandler = std::function<void(const std::string& fileName, base::ByteView bytes)>;

    FileInputView() = default;
    const char* typeName() const override { return "FileInputView"; }

    // Media types or extensions the chooser offers ("image/png,.png").
    const std::string& acceptedTypes() const { return m_accepted; }
    void setAcceptedTypes(std::string types) { m_accepted = std::move(types); }
    size_t maximumBytes() const { return m_maximumBytes; }
    void setMaximumBytes(size_t bytes) { m_maximumBytes = bytes; }
    void setFileHandler(FileHandler handler) { m_handler = std::move(handler); }

    // A file the user chose; false (and nothing handed on) when the control
    // is disabled, has no handler, or the file is too large.
    bool receiveFile(const std::string& fileName, base::ByteView bytes);

private:
    std::string m_accepted;
    size_t m_maximumBytes = kDefaultMaximumBytes;
    FileHandler m_handler;
};

} // namespace ui
