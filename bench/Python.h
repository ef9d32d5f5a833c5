// The Python interpreter the references run, found once before the pairs.
#pragma once

#include <cstdio>
#include <string>

namespace bench {

// The interpreter's own path, as it reports it: a version manager's shim on
// the PATH (pyenv's is a shell script that looks the version up) costs a few
// hundred milliseconds a start, which is no part of the work a reference
// times. Empty when there is none.
inline std::string pythonExecutable(const std::string& name = "python3") {
    FILE* pipe = ::popen((name + " -c 'import sys; print(sys.executable)' 2>/dev/null").c_str(), "r");
    if (!pipe) return {};
    std::string path;
    for (int c; (c = std::fgetc(pipe)) != EOF && c != '\n';) path += static_cast<char>(c);
    return ::pclose(pipe) == 0 ? path : std::string();
}

} // namespace bench
