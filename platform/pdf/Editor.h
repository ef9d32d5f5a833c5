#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/Result.h"
#include "pdf/Types.h"

namespace pdf {

// Changes to PDF files. Every function writes its result to `target` through
// a temporary file and a rename, so `target` may be the source itself and a
// failure leaves it as it was.
class Editor {
public:
    static constexpr std::size_t kMaxAnnotationsPerPage = 5000;
    static constexpr int kMaxNesting = 64;

    // Adds the annotations to their pages.
    static base::Result<void> addAnnotations(const std::filesystem::path& source, const std::filesystem::path& target,
                                             const std::vector<Annotation>& annotations,
                                             const std::string& password = {});
    // The text notes and highlights stored in the file, in page order.
    static base::Result<std::vector<Annotation>> annotations(const std::filesystem::path& path,
                                                             const std::string& password = {});

    // Removes the page content of layers whose name contains one of `words`
    // (any case): optional content groups, and marked-content artifacts of
    // those kinds. Answers the number of parts removed; when none was found,
    // nothing is written.
    static base::Result<int> removeLayers(const std::filesystem::path& source, const std::filesystem::path& target,
                                          const std::vector<std::string>& words = {"watermark", "background"},
                                          const std::string& password = {});

    struct JoinResult {
        int pageCount = 0;
        std::vector<std::filesystem::path> skipped; // missing, unreadable or not PDF
    };
    // One page for every page of the sources, in order, each drawn as vectors
    // into a page of the source's media box and turned back by the source
    // page's rotation about its centre. Sources that cannot be read are
    // skipped; with no page at all nothing is written and an error answered.
    static base::Result<JoinResult> joinPages(const std::vector<std::filesystem::path>& sources,
                                              const std::filesystem::path& target);
};

} // namespace pdf
