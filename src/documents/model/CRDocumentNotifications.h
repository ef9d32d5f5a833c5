#pragma once

#include "base/NotificationName.h"

namespace corvane {

// Posted by Document when a version's reading is confirmed; object: the
// version's object ID.
inline constexpr base::NotificationName kDocumentVersionDidConfirmNotification{
    "DocumentVersionDidConfirmNotification"};
// Posted when the library's folders or documents changed (the document
// manager, a synchronisation, an imported preview).
inline constexpr base::NotificationName kDocumentStructureDidChangeNotification{"DocumentStructureDidChange"};
// The same, for changes a transfer from another device made.
inline constexpr base::NotificationName kTransferDocumentStructureDidChangeNotification{
    "TransferDocumentStructureDidChange"};

} // namespace corvane
