// fuzz-deps: corvane_peersync_mirrors_differ corvane_peersync_mirrors_arinc corvane_peersync_mirrors_xml platform_docstore
// What peers hand the ARINC mirrors: results of the observed collection as
// JSON (an array of results, each an array of documents) compared one after
// the other, a document's form fields decoded by their Base64 names, and a
// file version's time text. The first byte picks which. Checks the
// differ's positions stay inside their lists, that every decoded name
// encodes back to its field, and that a time reads back from its own text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "docstore/QueryItem.h"
#include "docstore/Value.h"
#include "peersync/mirrors/arinc/CRDittoArincDocumentManager.h"
#include "peersync/mirrors/differ/CRDittoDiffer.h"
#include "peersync/mirrors/xml/CRDittoArincDocumentXMLManager.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0: {
        auto value = docstore::Value::fromJson(input, {1 << 20, 16});
        if (!value.ok() || !value->asArray()) return 0;
        CRDittoDiffer differ;
        std::size_t previous = 0;
        for (const auto& result : *value->asArray()) {
            docstore::QueryResult items;
            if (const auto* list = result.asArray())
                for (const auto& item : *list)
                    if (const auto* map = item.asMap()) items.emplace_back(*map);
            auto diff = differ.diff(items);
            for (auto set : {&diff.insertions, &diff.updates})
                if (!set->empty() && *set->rbegin() >= items.size()) std::abort();
            if (!diff.deletions.empty() && *diff.deletions.rbegin() >= previous) std::abort();
            for (const auto& move : diff.moves)
                if (move.from < 0 || std::size_t(move.from) >= previous || move.to < 0 ||
                    std::size_t(move.to) >= items.size())
                    std::abort();
            previous = items.size();
        }
        return 0;
    }
    case 1: {
        auto value = docstore::Value::fromJson(input, {1 << 20, 16});
        if (!value.ok() || !value->asMap()) return 0;
        auto form = CRDittoArincDocumentXMLManager::formValues(*value->asMap());
        if (form.size() > CRDittoArincDocumentXMLManager::kMaxFormValues) std::abort();
        for (const auto& [name, field] : form)
            if (name.empty() || !value->asMap()->count(CRDittoArincDocumentXMLManager::encodedFieldName(name)))
                std::abort();
        return 0;
    }
    default: {
        auto time = CRDittoArincDocumentManager::parseTime(std::string(input));
        if (time && CRDittoArincDocumentManager::parseTime(CRDittoArincDocumentManager::timeText(*time)) != time)
            std::abort();
        return 0;
    }
    }
}
