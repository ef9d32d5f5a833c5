#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace contentgenerator {

// Writes the news folder "<out>/news" for the sample server (see
// NewsService.h): `count` news items, each with a "prod" version whose file
// is, in turn, an HTML page, a PDF or a PNG picture (every fourth also has a
// newer "test" version), every tenth item fixed and every seventh expired;
// the reply "news.json" with each file's MD5 and size; and
// "notifications.json" with one status message per attachment kind
// ("document", "eform-definition", "weblink", "news"). `fileBytes`, when
// not 0, pads every file to that size (for the benchmark). Answers the
// process's exit code.
// `linkedDocument`, when given, is the library document (its catalogue id)
// that the status message of kind "document" links; without one it links a
// document the library does not hold.
int writeNews(const std::filesystem::path& out, std::size_t count, unsigned seed, std::size_t fileBytes = 0,
              const std::string& linkedDocument = {});

} // namespace contentgenerator
