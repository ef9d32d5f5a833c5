#pragma once

#include <string>

namespace corvane {

// The file names of the news ticker, the news lists and the ePub viewer page.
// A full name is the name with its extension ("news.json"); the list of read
// news items takes the extension of the local list ("news_readed.json").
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

// Localised texts of the app's main string table.
class CRDefinitions {
public:
    // The text for `key`, or the key itself when the table lacks it; the
    // comment is for translators only.
    static std::string localizeWithKeyComment(const std::string& key, const std::string& comment);
};

} // namespace corvane
