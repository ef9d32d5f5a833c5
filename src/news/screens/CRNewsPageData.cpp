/*
 * Turns news records into the JSON text the ticker page reads. pageJSON drops null entries, sorts
 * the rest with newsPrecedes and builds one object per item that has a title or text. Position and
 * printed dates come from separate lookups: sorting asks the record for its lastVersion, while the
 * dates use the version latestVersion picks by creation time. Nothing is kept between calls.
 */
#include "news/screens/CRNewsPageData.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/Base64.h"
#include "core/services/CRDateFormatter.h"
#include "news/model/CRNews.h"
#include "news/model/CRNewsVersion.h"

namespace corvane {

namespace {

using json = nlohmann::json;

json dateValue(const std::optional<base::Date>& date) {
    if (!date) return nullptr;
    return CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(*date);
}

// The version with the latest creation time, which dates the item on the page.
const CRNewsVersion* latestVersion(const CRNews& news) {
    const CRNewsVersion* latest = nullptr;
    for (const auto* version : news.newsVersion()) {
        if (!version) continue;
        // A version without a creation time counts as the distant past, so a dated one beats it.
        // On a tie "<=" lets the one met later win.
        if (!latest || latest->createdAt().value_or(base::Date::distantPast()) <=
                           version->createdAt().value_or(base::Date::distantPast()))
            latest = version;
    }
    return latest;
}

} // namespace

bool CRNewsPageData::newsPrecedes(const CRNews& a, const CRNews& b) {
    // A missing sort order counts as 0, so such an item comes before one with 1.
    const auto orderA = a.sortOrder().value_or(0), orderB = b.sortOrder().value_or(0);
    if (orderA != orderB) return orderA < orderB;
    const auto* lastA = a.lastVersion();
    const auto* lastB = b.lastVersion();
    auto modifiedA = lastA ? lastA->fileModifiedAt() : std::nullopt;
    auto modifiedB = lastB ? lastB->fileModifiedAt() : std::nullopt;
    if (modifiedA && modifiedB) return *modifiedA > *modifiedB;
    // With neither date this is false both ways, so the items rank as equal and the stable sort
    // keeps their incoming order.
    return modifiedA.has_value() && !modifiedB;
}

std::string CRNewsPageData::pageJSON(std::vector<const CRNews*> news) {
    // Nulls go first because the sort dereferences each pointer.
    news.erase(std::remove(news.begin(), news.end(), nullptr), news.end());
    std::stable_sort(news.begin(), news.end(), [](const CRNews* a, const CRNews* b) { return newsPrecedes(*a, *b); });
    // An explicit array, so that no items gives [] and not null.
    json items = json::array();
    for (const auto* item : news) {
        const std::string title = item->title().value_or("");
        const std::string content = item->content().value_or("");
        if (title.empty() && content.empty()) continue;
        const auto* latest = latestVersion(*item);
        json object;
        object["id"] = item->newsEntryID() ? json(*item->newsEntryID()) : json(nullptr);
        object["header"] = {{"encoded", false}, {"content", item->title() ? json(title) : json(nullptr)}};
        object["message"] = {{"encoded", true},
                             {"content", content.empty() ? std::string() : base::Base64::encode(std::string_view(content))}};
        object["fixed"] = item->isFixed() ? json(*item->isFixed()) : json(nullptr);
        object["validity"] = dateValue(item->validFrom());
        object["expiration"] = dateValue(item->validTo());
        object["created"] = dateValue(latest ? latest->createdAt() : std::nullopt);
        object["modified"] = dateValue(latest ? latest->fileModifiedAt() : std::nullopt);
        items.push_back(std::move(object));
    }
    // Texts from the server may hold bytes that are not UTF-8: they are
    // replaced rather than failing the whole page.
    return json{{"news", items}}.dump(2, ' ', false, json::error_handler_t::replace);
}

} // namespace corvane
