#pragma once

#include <cstddef>
#include <filesystem>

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
int writeNews(const std::filesystem::path& out, std::size_t count, unsigned seed, std::size_t fileBytes = 0);

} // namespace contentgenerator
