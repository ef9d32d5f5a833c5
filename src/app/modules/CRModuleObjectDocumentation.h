#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/modules/CRModuleObject.h"

namespace corvane {

class Document;

// A document target for a document module's root screen: the document (as
// `moduleObject`, a Document* of the main context), a text the viewer
// searches and highlights, the zero-based page at which a PDF opens and the
// chapter to jump to by name, id or file name.
class CRModuleObjectDocumentation : public CRModuleObject {
public:
    CRModuleObjectDocumentation(Document* document, std::optional<std::string> searchText,
                                std::optional<std::int64_t> page, std::optional<std::string> chapterName,
                                std::optional<std::string> chapterId, std::optional<std::string> chapterFileName)
        : CRModuleObject(document), m_searchText(std::move(searchText)), m_page(page),
          m_chapterName(std::move(chapterName)), m_chapterId(std::move(chapterId)),
          m_chapterFileName(std::move(chapterFileName)) {}

    Document* document() const {
        auto* held = std::any_cast<Document*>(&moduleObject());
        return held ? *held : nullptr;
    }
    const std::optional<std::string>& searchText() const { return m_searchText; }
    void setSearchText(std::optional<std::string> text) { m_searchText = std::move(text); }
    std::optional<std::int64_t> page() const { return m_page; }
    void setPage(std::optional<std::int64_t> page) { m_page = page; }
    const std::optional<std::string>& chapterName() const { return m_chapterName; }
    void setChapterName(std::optional<std::string> name) { m_chapterName = std::move(name); }
    const std::optional<std::string>& chapterId() const { return m_chapterId; }
    void setChapterId(std::optional<std::string> id) { m_chapterId = std::move(id); }
    const std::optional<std::string>& chapterFileName() const { return m_chapterFileName; }
    void setChapterFileName(std::optional<std::string> name) { m_chapterFileName = std::move(name); }

private:
    std::optional<std::string> m_searchText;
    std::optional<std::int64_t> m_page;
    std::optional<std::string> m_chapterName;
    std::optional<std::string> m_chapterId;
    std::optional<std::string> m_chapterFileName;
};

} // namespace corvane
