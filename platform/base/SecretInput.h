#pragma once

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace base {

// A secret handed to a program without its command line: the first line of
// `path` ("-": standard input), without its line end; none when it cannot be read.
inline std::optional<std::string> readSecretLine(const std::string& path) {
    std::string line;
    if (path == "-") {
        if (!std::getline(std::cin, line)) return std::nullopt;
    } else {
        std::ifstream in(path);
        if (!in || !std::getline(in, line)) return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Takes a secret from the environment variable `name` and removes it: its
// bytes are overwritten where they stand first, since unsetenv only drops
// the pointer and the process's first environment block (which
// /proc/PID/environ shows) would still hold them. None when it is not set.
inline std::optional<std::string> takeSecretFromEnvironment(const char* name) {
    std::optional<std::string> secret;
    if (char* value = std::getenv(name)) {
        secret = std::string(value);
        // Through a volatile pointer, so that the stores are not left out.
        volatile char* bytes = value;
        for (std::size_t i = 0; i < secret->size(); ++i) bytes[i] = '\0';
    }
    ::unsetenv(name);
    return secret;
}

} // namespace base
