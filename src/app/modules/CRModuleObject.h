#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class Folder;

// Carries a navigation target (a folder, a document at a page, a search
// text) to a module's root screen when a link or a search opens it.
class CRModuleObject {
public:
    explicit CRModuleObject(std::any moduleObject) : m_moduleObject(std::move(moduleObject)) {}
    virtual ~CRModuleObject() = default;

    const std::any& moduleObject() const { return m_moduleObject; }
    void setModuleObject(std::any moduleObject) { m_moduleObject = std::move(moduleObject); }

private:
    std::any m_moduleObject;
};

// A folder target: the folders to open, a search text to apply there and the
// view mode to show. It carries nothing in `moduleObject`. The folders are
// objects of the main context, which outlives every screen that opens them.
class CRModuleObjectFolder : public CRModuleObject {
public:
    CRModuleObjectFolder(std::optional<std::vector<Folder*>> folders, std::optional<std::string> searchText,
                         std::optional<std::int64_t> viewMode)
        : CRModuleObject(std::any()), m_searchText(std::move(searchText)), m_viewMode(viewMode),
          m_folders(std::move(folders)) {}

    const std::optional<std::string>& searchText() const { return m_searchText; }
    void setSearchText(std::optional<std::string> text) { m_searchText = std::move(text); }
    std::optional<std::int64_t> viewMode() const { return m_viewMode; }
    void setViewMode(std::optional<std::int64_t> mode) { m_viewMode = mode; }
    const std::optional<std::vector<Folder*>>& folders() const { return m_folders; }
    void setFolders(std::optional<std::vector<Folder*>> folders) { m_folders = std::move(folders); }

private:
    std::optional<std::string> m_searchText;
    std::optional<std::int64_t> m_viewMode;
    std::optional<std::vector<Folder*>> m_folders;
};

} // namespace corvane
