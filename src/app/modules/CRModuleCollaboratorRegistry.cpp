#include "app/modules/CRModuleCollaboratorRegistry.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "server/CRSynchronizeModule.h"

namespace corvane {

std::string CRModuleCollaboratorRegistry::classNameOfSynchronizeModule(const CRSynchronizeModule& module) const {
    // The dynamic type's name without its namespace, as the class names of
    // the synchronisers read ("CRNewsSynchronizer").
    const char* mangled = typeid(module).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    std::free(demangled);
    auto colon = name.rfind("::");
    if (colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

} // namespace corvane
