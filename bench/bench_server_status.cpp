// Reading a status document with many status messages: 20,000 "Message"
// elements (about 1.5 MB), the size that once took minutes.

#include <string>

#include <benchmark/benchmark.h>

#include "server/CRServerStatus.h"
#include "core/services/CRXMLDocument.h"

namespace {

std::string statusDocument(int messages) {
    std::string xml = "<Reply><Status><Library Count=\"1\"/><Memos Count=\"2\"/></Status><Messages>";
    for (int i = 0; i < messages; ++i) {
        xml += "<Message ID=\"m" + std::to_string(i) + "\" Title=\"Title " + std::to_string(i) +
               "\" Created=\"2024-03-01T10:00:00\">U2VydmVyIHN0YXR1cyBtZXNzYWdl</Message>";
    }
    return xml + "</Messages></Reply>";
}

void BM_ReadStatusDocument(benchmark::State& state) {
    const std::string xml = statusDocument(static_cast<int>(state.range(0)));
    auto doc = corvane::CRXMLDocument::initWithData(base::byteView(xml));
    for (auto _ : state) {
        corvane::CRServerStatus status;
        status.configureWithXmlDocument(*doc);
        benchmark::DoNotOptimize(status.statusMessages.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_ReadStatusDocument)->Arg(100)->Arg(20'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
