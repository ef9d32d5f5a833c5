// Reading long property lists: a binary list of one array of N integers,
// beside the same list as XML, whose arrays were always read in linear time.
// Both are fitted to O(N): a binary read that walked its array by position
// grows with N squared (100,000 integers once took two minutes). The server
// status with 20,000 messages, archived binary as the settings keep it, is
// where users met it.

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "base/PropertyList.h"
#include "server/CRServerStatus.h"
#include "core/services/CRXMLDocument.h"

namespace {

base::Data integerList(std::int64_t count, base::PropertyListFormat format) {
    base::ValueArray numbers;
    numbers.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        numbers.emplace_back(i);
    return *base::PropertyList::write(base::Value(std::move(numbers)), format);
}

void readIntegers(benchmark::State& state, base::PropertyListFormat format) {
    const base::Data data = integerList(state.range(0), format);
    for (auto _ : state) {
        auto value = base::PropertyList::read(data);
        benchmark::DoNotOptimize(value);
    }
    state.SetComplexityN(state.range(0));
}

void BM_ReadBinaryIntegerArray(benchmark::State& state) { readIntegers(state, base::PropertyListFormat::Binary); }
void BM_ReadXmlIntegerArray(benchmark::State& state) { readIntegers(state, base::PropertyListFormat::Xml); }
BENCHMARK(BM_ReadBinaryIntegerArray)->RangeMultiplier(4)->Range(6'250, 100'000)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ReadXmlIntegerArray)->RangeMultiplier(4)->Range(6'250, 100'000)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

std::string statusDocument(int messages) {
    std::string xml = "<Reply><Status><Library Count=\"1\"/><Memos Count=\"2\"/></Status><Messages>";
    for (int i = 0; i < messages; ++i) {
        xml += "<Message ID=\"m" + std::to_string(i) + "\" Title=\"Title " + std::to_string(i) +
               "\" Created=\"2024-03-01T10:00:00\">U2VydmVyIHN0YXR1cyBtZXNzYWdl</Message>";
    }
    return xml + "</Messages></Reply>";
}

// The stored status read back, as at every start and status change.
void BM_ReadStatusArchive(benchmark::State& state) {
    const std::string xml = statusDocument(static_cast<int>(state.range(0)));
    auto doc = corvane::CRXMLDocument::initWithData(base::byteView(xml));
    corvane::CRServerStatus status;
    status.configureWithXmlDocument(*doc);
    const base::Data archive = *status.archivedData();
    for (auto _ : state) {
        auto back = corvane::CRServerStatus::fromArchive(archive);
        benchmark::DoNotOptimize(back);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadStatusArchive)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // No figure is set for these reads; what the fits show is whether they grow as N.
    std::printf("aim: none stated (each read fitted to O(N): it should grow linearly)\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
