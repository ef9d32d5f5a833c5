#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Result.h"

namespace corvane {

class CRXSLTDelegate {
public:
    virtual ~CRXSLTDelegate() = default;
    virtual void transformationDidFinished() {}
};

// Applies an XSLT style sheet to an XML file and writes the result to a
// target file, synchronously. Both inputs are read without a network, an
// external DTD or entity substitution, and the style sheet may read no
// other file and write nothing: its one output is the target, written
// whole (a temporary file renamed into place) or not at all. What the
// sheet includes or imports, at any depth, comes only from its package
// folder (read the same way); a reference to anything else (another
// folder, a URL) fails the transformation.
class CRXSLT {
public:
    static constexpr std::uintmax_t kMaxInputBytes = 32 * 1024 * 1024;
    static constexpr int kMaxTemplateDepth = 500;

    // `packageFolder`: where the sheet and its parts live; empty: the
    // sheet's own folder.
    CRXSLT(std::string xmlPath, std::string styleSheetPath, std::string targetPath, std::string packageFolder = {});

    // Weak: the delegate usually owns the transformation.
    void setDelegate(std::weak_ptr<CRXSLTDelegate> delegate) { m_delegate = std::move(delegate); }
    // Runs the transformation; the delegate hears of its end whatever came of it.
    base::Result<void> transform();

    const std::string& xmlPath() const { return m_xmlPath; }
    const std::string& styleSheetPath() const { return m_styleSheetPath; }
    const std::string& targetPath() const { return m_targetPath; }

private:
    base::Result<void> run();

    std::string m_xmlPath;
    std::string m_styleSheetPath;
    std::string m_targetPath;
    std::string m_packageFolder;
    std::weak_ptr<CRXSLTDelegate> m_delegate;
};

} // namespace corvane
