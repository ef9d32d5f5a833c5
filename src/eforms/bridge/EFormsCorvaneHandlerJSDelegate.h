#pragma once

#include "base/Result.h"
#include "eforms/bridge/CREFormAction.h"

namespace corvane {

// What the eForms bridge tells its editor; every call on the main queue.
class EFormsCorvaneHandlerJSDelegate {
public:
    virtual ~EFormsCorvaneHandlerJSDelegate() = default;
    // The page at the bridge's `url` is ready to load (or, when its
    // transformation failed, as ready as it will get).
    virtual void eFormsHandlerDidPrepareDocument() = 0;
    // The fields the page submitted are in "template.xml", or the error of the
    // write that failed: the editor completes a pending save or send only on success.
    virtual void eFormsHandlerDidSaveFormData(const base::Result<void>& written) = 0;
    // The page called finalizeEForm with "save", "send" or "cancel".
    virtual void eFormsHandlerDidRequestAction(CREFormAction action) = 0;
};

} // namespace corvane
