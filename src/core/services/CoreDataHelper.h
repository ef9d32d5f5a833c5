#pragma once

#include "core/services/BriefingDocumentQueries.h"
#include "core/services/BriefingQueries.h"
#include "core/services/DocumentQueries.h"
#include "core/services/EReportQueries.h"
#include "core/services/NewsQueries.h"
#include "core/services/WebLinkQueries.h"

namespace corvane {

// The fixed queries of the app over the model "datastoreModel": one place
// holds the predicates that decide what counts as visible, unconfirmed,
// missing, active or archived. Each family of entities keeps its queries in a
// file of its own; this facade gathers them under one name, so callers write
// CoreDataHelper::documentByIdAndContext(...) whichever family answers.
//
// Every query runs synchronously in the context it is given (or the context
// of the object given), on that context's queue. Results: a list (empty when
// the fetch failed; the failure is logged), an optional list where "nothing"
// is none too, the first match or none, or a count that is an error when the
// count failed. Objects are of the entity's class (dynamic_cast to Document,
// Briefing, ...).
class CoreDataHelper : public coredata::DocumentQueries,
                       public coredata::EReportQueries,
                       public coredata::WebLinkQueries,
                       public coredata::NewsQueries,
                       public coredata::BriefingQueries,
                       public coredata::BriefingDocumentQueries {
public:
    CoreDataHelper() = delete;
};

} // namespace corvane
