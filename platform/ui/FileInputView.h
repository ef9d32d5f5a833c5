#pragma once

#include <cstdint>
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

    // A large file goes to the app as a stream rather than as bytes in one
    // message: the page sends it over HTTP into a file of the app's, and the
    // handler is given that file's path, which is then its own to move or
    // remove. With an upload handler, the page sends every file so, up to
    // maximumBytes, showing its progress.
    using UploadHandler =
        std::function<void(const std::string& fileName, const std::string& path, std::uint64_t bytes)>;
    void setUploadHandler(UploadHandler handler) { m_uploadHandler = std::move(handler); }
    bool takesUploads() const { return static_cast<bool>(m_uploadHandler); }

    // A file the user chose; false (and nothing handed on) when the control
    // is disabled, has no handler, or the file is too large.
    bool receiveFile(const std::string& fileName, base::ByteView bytes);
    // A file the page streamed to `path`; false as for receiveFile (the
    // file then stays the caller's).
    bool receiveUpload(const std::string& fileName, const std::string& path, std::uint64_t bytes);

private:
    std::string m_accepted;
    size_t m_maximumBytes = kDefaultMaximumBytes;
    FileHandler m_handler;
    UploadHandler m_uploadHandler;
};

} // namespace ui
