// Reading a status document with many status messages: 20,000 "Message"
// elements (about 1.5 MB), the size that once took minutes, against the
// same messages read as they were before each date's form was picked from
// its shape (every form tried in turn, about eleven parses for a date such
// as "2024-03-01T10:00:00"). The reference reads only the messages, ours the
// whole status document; the sides take turns, medians of at least five
// pairs. Aim: ours at least five times faster.
//
// Before the figures it checks, over texts of the shapes a server sends and
// of broken ones, that both readings answer the same dates.
//
//   bench_server_status [messages, default 20000] [pairs, default 5]
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/DateFormatter.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRXMLDocument.h"
#include "server/CRServerStatus.h"

#include "SideBySide.h"

namespace {

constexpr double kAim = 5.0; // reference time over ours

std::string statusDocument(int messages) {
    std::string xml = "<Reply><Status><Library Count=\"1\"/><Memos Count=\"2\"/></Status><Messages>";
    for (int i = 0; i < messages; ++i) {
        xml += "<Message ID=\"m" + std::to_string(i) + "\" Title=\"Title " + std::to_string(i) +
               "\" Created=\"2024-03-01T10:00:00\">U2VydmVyIHN0YXR1cyBtZXNzYWdl</Message>";
    }
    return xml + "</Messages></Reply>";
}

// ---- the former reading, kept as the reference ----

std::optional<base::Date> formerParse(std::string_view text, const char* pattern, base::TimeZone zone) {
    // One formatter per form, made once, as the former reading cached them.
    thread_local std::vector<std::pair<std::string, base::DateFormatter>> cache;
    const std::string key = std::string(pattern) + "|" + zone.identifier();
    for (auto& [k, f] : cache)
        if (k == key) return f.dateFromString(text);
    base::DateFormatter f;
    f.setLocale(base::Locale::posix());
    f.setTimeZone(zone);
    f.setDateFormat(pattern);
    cache.emplace_back(key, f);
    return cache.back().second.dateFromString(text);
}

std::optional<base::Date> formerXMLDateTime(std::string_view text) {
    static const char* const kPatterns[] = {
        "yyyy'-'MM'-'dd'T'HH':'mm':'ssZ",         "yyyy'-'MM'-'dd'T'HH':'mm':'ss",
        "yyyy'-'MM'-'dd'T'HH':'mm':'sszzz",       "yyyy'-'MM'-'dd' 'HH':'mm':'sszzz",
        "yyyy'-'MM'-'dd'T'HH':'mm':'ss.SSSSSSSZ", "yyyy'-'MM'-'dd' 'HH':'mm':'ssZ",
        "yyyy'-'MM'-'dd' 'HH':'mm':'ss",          "yyyy'-'MM'-'dd",
    };
    for (const char* pattern : kPatterns)
        if (auto date = formerParse(text, pattern, base::TimeZone::utc())) return date;
    return std::nullopt;
}

std::optional<base::Date> formerDateFromString(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto gmt = base::TimeZone::gmtOffset(0);
    std::string candidate(text);
    std::optional<base::Date> date;
    if (candidate.find('/') != std::string::npos) {
        date = formerParse(candidate, "MM/dd/yyyy hh:mm:ss a", gmt);
    } else if (candidate.size() >= 3 && candidate[candidate.size() - 3] == ':') {
        candidate.erase(candidate.size() - 3, 1);
        date = formerParse(candidate, "yyyy'-'MM'-'dd' 'HH':'mm':'ss' 'Z", gmt);
    }
    if (!date) date = formerXMLDateTime(candidate);
    if (!date && candidate.size() != text.size()) date = formerXMLDateTime(text);
    return date;
}

std::vector<corvane::CRStatusMessage> formerMessages(const corvane::CRXMLDocument& document) {
    std::vector<corvane::CRStatusMessage> messages;
    const base::XMLElement root = document.rootElement();
    auto found = root.nodesForXPath("//Message");
    if (!found) return messages;
    messages.reserve(found->size());
    for (const auto& node : *found) {
        corvane::CRStatusMessage m;
        m.messageID = node.attribute("ID");
        m.title = node.attribute("Title");
        m.base64Text = node.stringValue();
        if (auto created = node.attribute("Created"); created && !created->empty())
            m.created = formerDateFromString(*created);
        messages.push_back(std::move(m));
    }
    return messages;
}

// Texts of every shape the picking reads at once, with fields in and out of
// range, and of the shapes it leaves to the full search.
std::vector<std::string> sameAnswerTexts() {
    std::vector<std::string> texts;
    const char* const days[] = {"2024-03-01", "2024-02-29", "2023-02-29", "2024-13-01", "2024-00-10",
                                "2024-04-31", "0000-01-01", "9999-12-31", "2024-12-32", "1970-01-01"};
    const char* const times[] = {"10:00:00", "00:00:00", "23:59:59", "24:00:00", "12:60:00", "12:00:60", "99:99:99"};
    for (const char* day : days) {
        texts.emplace_back(day);
        for (const char* time : times) {
            for (const char* between : {"T", " "}) {
                const std::string text = std::string(day) + between + time;
                for (const char* zone : {"", "Z", "+0100", "-02:30", "+01:00", " +0100", " +01:00", ".1234567+0000"})
                    texts.push_back(text + zone);
            }
        }
    }
    for (const char* odd : {"2024-3-01T10:00:00", "2024-03-01t10:00:00", "2024-03-01T10:00", "03/01/2024 10:00:00 AM",
                            "２０２４-03-01", "2024-03-01T10:00:00 ", " 2024-03-01", "2024/03/01", ":00", "ab"})
        texts.emplace_back(odd);
    return texts;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int pairs = bench::pairsFrom(argc > 2 ? std::atoi(argv[2]) : 0);

    int differ = 0;
    const auto texts = sameAnswerTexts();
    for (const auto& text : texts) {
        const auto former = formerDateFromString(text);
        const auto now = corvane::CRDateFormatter::createDateFromString(text);
        if (former.has_value() != now.has_value() ||
            (former && former->timeIntervalSince1970() != now->timeIntervalSince1970())) {
            std::fprintf(stderr, "the readings differ on \"%s\"\n", text.c_str());
            ++differ;
        }
    }
    std::printf("%zu texts of server shapes: %d read differently\n", texts.size(), differ);

    const std::string xml = statusDocument(count);
    auto doc = corvane::CRXMLDocument::initWithData(base::byteView(xml));
    if (!doc) {
        std::fprintf(stderr, "the status document cannot be read\n");
        return 1;
    }
    std::size_t formerDated = 0, oursDated = 0;
    const auto result = bench::interleaveWork(
        pairs,
        [&] {
            formerDated = 0;
            for (const auto& m : formerMessages(*doc)) formerDated += m.created.has_value();
        },
        [&] {
            corvane::CRServerStatus status;
            status.configureWithXmlDocument(*doc);
            oursDated = 0;
            for (const auto& m : status.statusMessages) oursDated += m.created.has_value();
        });
    std::printf("status document of %d messages (%zu KiB), medians of %d pairs\n", count, xml.size() / 1024, pairs);
    std::printf(
        "former date reading (messages only) %8.2f ms   now (whole status) %8.2f ms   %.1fx faster (aim >= %.1fx)\n",
        result.referenceMedian() * 1000, result.oursMedian() * 1000, 1.0 / result.timeRatio(), kAim);
    if (formerDated != oursDated || oursDated != std::size_t(count)) {
        std::fprintf(stderr, "dated messages: former %zu, now %zu of %d\n", formerDated, oursDated, count);
        return 1;
    }
    return differ == 0 ? 0 : 1;
}
