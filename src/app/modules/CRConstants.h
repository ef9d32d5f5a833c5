#pragma once

#include <string>

namespace corvane {

// The names and extensions of the news files and of the ePub viewer's page,
// in one place for the older and the newer code. A full file name is the
// name with its extension (news.json); the file of read news items
// (news_readed.json) takes the extension of `newsLocalJsonFileExtension`.
class CRConstants {
public:
    static std::string newstickerFileName() { return "newsticker"; }
    static std::string newstickerFileExtension() { return "html"; }
    static std::string newsJsonFileName() { return "news"; }
    static std::string newsJsonFileExtension() { return "json"; }
    static std::string newsLocalJsonFileName() { return "news_local"; }
    static std::string newsLocalJsonFileExtension() { return "json"; }
    static std::string newsReadedLocalJsonFileName() { return "news_readed"; }
    static std::string epubViewerFileName() { return "index"; }
    static std::string epubViewerFileExtension() { return "html"; }
};

} // namespace corvane
