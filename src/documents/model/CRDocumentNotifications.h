#pragma once

#include "base/NotificationName.h"
#include "store/ObjectID.h"

namespace corvane {

// Posted by Document when a version's reading is confirmed; carries the
// version's object ID.
inline constexpr base::NotificationName<store::ObjectID> kDocumentVersionDidConfirmNotification{
    "DocumentVersionDidConfirmNotification"};
// Posted when the library's folders or documents changed (the document
// manager, a synchronisation, an imported preview).
inline constexpr base::NotificationName<void> kDocumentStructureDidChangeNotification{"DocumentStructureDidChange"};
// The same, for changes a transfer from another device made.
inline constexpr base::NotificationName<void> kTransferDocumentStructureDidChangeNotification{
    "TransferDocumentStructureDidChange"};

} // namespace corvane
