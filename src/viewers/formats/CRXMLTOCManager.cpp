/*
 * Turns a file of nested chapter elements into a tree of nodes and answers questions about it.
 * parseCRTOC checks and reads the file, then hands its bytes to parseCRTOCData, which fills
 * m_rootNodes from an explicit stack. For each chapter with a file attribute, resolveFile yields a
 * name relative to the package folder, or an empty string when the name is refused. allHTMLFiles
 * and nodesForFile walk the finished tree, so they find nothing before a parse has filled it.
 */
#include "viewers/formats/CRXMLTOCManager.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "base/XMLDocument.h"
#include "zip/Archive.h"

namespace corvane {

namespace {

// Checked against the file's size before reading and again against the bytes, so data passed in
// directly meets the same bound.
constexpr std::size_t kMaxTOCBytes = 32 * 1024 * 1024;

// Changes only A to Z; the bytes of letters outside ASCII stay as they are and must match the file
// map's key exactly.
std::string tocLowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Visits a whole list of siblings before any children, and the last sibling's children first:
// roots A and B with children a and b come as A, B, b, a. The callback must not change the tree,
// since the stack holds pointers into it.
void forEachNode(const std::vector<std::shared_ptr<CRTOCNode>>& nodes,
                 const std::function<void(const std::shared_ptr<CRTOCNode>&)>& visit) {
    // Iterative, so that the depth of a tree never reaches the stack.
    std::vector<const std::vector<std::shared_ptr<CRTOCNode>>*> pending{&nodes};
    while (!pending.empty()) {
        const auto* list = pending.back();
        pending.pop_back();
        for (const auto& node : *list) {
            visit(node);
            pending.push_back(&node->childNodes);
        }
    }
}

} // namespace

CRXMLTOCManager::CRXMLTOCManager(std::string xmlPath, FileMap htmlFileMap)
    : m_xmlPath(std::move(xmlPath)), m_htmlFileMap(std::move(htmlFileMap)) {
    m_folder = std::filesystem::path(m_xmlPath).parent_path().string();
}

bool CRXMLTOCManager::parseCRTOC() {
    m_rootNodes.clear();
    std::error_code ec;
    // A failing file_size returns the largest possible value, so that case ends here too.
    if (!std::filesystem::is_regular_file(m_xmlPath, ec) || std::filesystem::file_size(m_xmlPath, ec) > kMaxTOCBytes) {
        return false;
    }
    std::ifstream in(m_xmlPath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return parseCRTOCData(bytes.str());
}

bool CRXMLTOCManager::parseCRTOCData(std::string_view data) {
    // Cleared before any check, so a failed parse leaves an empty tree rather than the previous
    // one.
    m_rootNodes.clear();
    if (data.size() > kMaxTOCBytes) {
        return false;
    }
    auto document = base::XMLDocument::parse(data);
    if (!document.ok() || !document.value().rootElement()) {
        return false;
    }
    // `into` points at the parent's child list. It stays valid while lists grow, because each node
    // lives in its own allocation and only shared pointers move.
    struct Pending {
        base::XMLElement element;
        unsigned level;
        std::vector<std::shared_ptr<CRTOCNode>>* into;
    };
    std::size_t count = 0;
    std::vector<Pending> pending;
    const auto children = document.value().rootElement().children();
    // Pushed in reverse, so that the first child is the first one popped.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        pending.push_back({*it, 0, &m_rootNodes});
    }
    // Depth first in document order, without recursion.
    while (!pending.empty() && count < kMaxNodes) {
        Pending item = pending.back();
        pending.pop_back();
        // An element of another name is skipped with all it contains, and does not count towards
        // kMaxNodes.
        if (item.element.name() != "chapter") {
            continue;
        }
        auto node = std::make_shared<CRTOCNode>();
        node->nodeTitle = item.element.attribute("title").value_or("");
        node->tocLevel = item.level;
        if (auto file = item.element.attribute("file")) {
            node->nodeFile = resolveFile(*file);
            // "intro.html#s2" gives the ID "s2"; a non-empty id attribute replaces it below.
            if (auto mark = file->find('#'); mark != std::string::npos) node->nodeID = file->substr(mark + 1);
        }
        if (auto id = item.element.attribute("id"); id && !id->empty()) node->nodeID = *id;
        item.into->push_back(node);
        ++count;
        // Levels start at 0, so a chapter at level 63 is kept and its children are left out.
        if (item.level + 1 < kMaxDepth) {
            const auto grandChildren = item.element.children();
            for (auto it = grandChildren.rbegin(); it != grandChildren.rend(); ++it) {
                pending.push_back({*it, item.level + 1, &node->childNodes});
            }
        }
    }
    return true;
}

std::string CRXMLTOCManager::resolveFile(const std::string& file) const {
    // An anchor or query belongs to the page, not to its name.
    std::string name = file.substr(0, file.find_first_of("#?"));
    while (name.rfind("./", 0) == 0) {
        name.erase(0, 2);
    }
    if (!archive::isSafeEntryName(name) || name.back() == '/') {
        return {};
    }
    // An XML path without a folder part leaves nowhere to look, so the name stays as written.
    if (m_folder.empty()) {
        return name;
    }
    std::error_code ec;
    // A file that exists exactly as written wins over the map.
    if (std::filesystem::exists(std::filesystem::path(m_folder) / name, ec)) {
        return name;
    }
    const std::filesystem::path relative(name);
    // Only the last part of the name is looked up; its folders keep their spelling.
    // "Text/Intro.HTML" with "intro.html" mapped to "intro.html" gives "Text/intro.html".
    auto found = m_htmlFileMap.find(tocLowercased(relative.filename().string()));
    if (found == m_htmlFileMap.end() || !archive::isSafeEntryName(found->second)) {
        return name;
    }
    return (relative.parent_path() / found->second).generic_string();
}

std::vector<std::string> CRXMLTOCManager::allHTMLFiles() const {
    // The set drops duplicates and sorts by name, so the result is not in chapter order.
    std::set<std::string> files;
    forEachNode(m_rootNodes, [&](const std::shared_ptr<CRTOCNode>& node) {
        if (!node->nodeFile.empty()) {
            files.insert(node->nodeFile);
        }
    });
    return {files.begin(), files.end()};
}

std::vector<std::shared_ptr<CRTOCNode>> CRXMLTOCManager::nodesForFile(const std::string& file) const {
    std::vector<std::shared_ptr<CRTOCNode>> nodes;
    forEachNode(m_rootNodes, [&](const std::shared_ptr<CRTOCNode>& node) {
        // An exact comparison: `file` must be spelled as resolveFile returned it, without an
        // anchor. An empty string matches the chapters that have no file.
        if (node->nodeFile == file) {
            nodes.push_back(node);
        }
    });
    return nodes;
}

} // namespace corvane
