#pragma once

#include <memory>

#include "log/Logger.h"

namespace logging {

// Writes each line to the standard error stream.
class ConsoleLogger final : public Logger {
public:
    ConsoleLogger();
    ~ConsoleLogger() override;
    std::string name() const override { return "console"; }

protected:
    void writeLine(const LogMessage& message, const std::string& line) override;
    void flushLocked() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace logging
