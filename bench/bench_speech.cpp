// Speech of a 5,000-word chapter, sentence by sentence as the reader speaks
// it (synthesis with the word starts, into WAV bytes), against espeak-ng
// writing the same text to a WAV file in one go (`espeak-ng -w`), in
// interleaved pairs (medians of at least five). Aim: ours at most 1.2 times
// the reference's time.
//
//   bench_speech [words, default 5000] [pairs, default 5]
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/SpeechSynthesizer.h"

#include "SideBySide.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Sentences of eight to fourteen words, as a chapter's.
std::vector<std::string> chapterSentences(int words) {
    static const char* kWords[] = {"check",   "the",     "fuel",   "before", "every",  "departure", "and",
                                   "confirm", "weather", "at",     "both",   "ends",   "of",        "route",
                                   "with",    "crew",    "brief",  "cabin",  "doors",  "armed"};
    std::vector<std::string> sentences;
    int made = 0;
    for (int s = 0; made < words; ++s) {
        std::string sentence;
        const int length = 8 + s % 7;
        for (int w = 0; w < length && made < words; ++w, ++made) {
            if (!sentence.empty()) sentence += ' ';
            sentence += kWords[(s * 7 + w * 3) % 20];
        }
        sentences.push_back(sentence + ".");
    }
    return sentences;
}

bool runEspeak(const fs::path& text, const fs::path& wav) {
    const std::string textArg = text.string();
    const std::string wavArg = wav.string();
    const char* argv[] = {"espeak-ng", "-v", "en", "-s", "175", "-w", wavArg.c_str(), "-f", textArg.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv) {
    const int words = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int pairs = bench::pairsFrom(argc > 2 ? std::atoi(argv[2]) : 5);
    const auto sentences = chapterSentences(words);
    const fs::path folder = fs::temp_directory_path() / "corvane-bench-speech";
    fs::create_directories(folder);
    {
        std::ofstream text(folder / "chapter.txt");
        for (const auto& s : sentences) text << s << '\n';
    }
    if (!runEspeak(folder / "chapter.txt", folder / "reference.wav")) {
        std::fprintf(stderr, "espeak-ng did not run (scripts/setup --bench installs it)\n");
        return 1;
    }
    std::size_t ourBytes = 0;
    const auto result = bench::interleaveWork(
        pairs, [&] { runEspeak(folder / "chapter.txt", folder / "reference.wav"); },
        [&] {
            ourBytes = 0;
            for (const auto& s : sentences) {
                std::vector<double> starts;
                auto wav = media::SpeechSynthesizer::synthesise({s, 0.5f, "en"}, &starts);
                if (wav) ourBytes += wav->size();
            }
        });
    std::printf("speech of %d words in %zu sentences: espeak-ng -w %.3f s, ours %.3f s, ratio %.2f (aim <= 1.20)\n",
                words, sentences.size(), result.referenceMedian(), result.oursMedian(), result.timeRatio());
    std::printf("sound: ours %zu bytes, reference %ju bytes\n", ourBytes,
                static_cast<std::uintmax_t>(fs::file_size(folder / "reference.wav")));
    fs::remove_all(folder);
    return 0;
}
