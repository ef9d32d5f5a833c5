#pragma once

// The document target lives with the module framework, where the library's
// root screen that opens it can reach it.
#include "app/modules/CRModuleObjectDocumentation.h"
