#pragma once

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

} // namespace base
