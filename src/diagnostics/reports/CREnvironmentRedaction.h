#pragma once

#include <optional>
#include <string>

namespace corvane {

// The environment variables as the bug report attaches them: the JSON with
// the value of every member whose name looks secret ("password", "secret",
// "token", "credential", "apikey", "privatekey", in any case and
// spelling with "_" or "-") written as "<redacted>", at any depth. None when
// the text is no JSON (rather than the text unchecked).
std::optional<std::string> redactedEnvironmentJSON(const std::string& json);

// Whether a member of that name is kept out of diagnostics.
bool looksSecret(const std::string& name);

} // namespace corvane
