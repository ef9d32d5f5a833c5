// PDF output of a web page: a 200-page HTML document printed to A4 by the
// web-page host (the app's running headless browser loads the file, prints
// it with Page.printToPDF and the host writes the file under a temporary
// name, then renames it), against the same browser program printing the
// same file over the DevTools protocol (puppeteer's page.pdf, in
// web-pdf-reference.mjs), in interleaved pairs (medians of at least five).
// Both browsers are started once before the pairs and kept running, as the
// app keeps its own: each side pays for a new page, its load and its print
// (A4, no margins, backgrounds printed), and the file written; neither for a
// browser's start nor for its page's close. The reference pays a line each
// way over a pipe to node, and puppeteer's reading of the PDF as a stream;
// the host its polling for the loaded page and the PDF's base64 decoded,
// written under a temporary name and renamed. Aim: the host at most 1.5x the
// reference's time.
//
//   bench_web_pdf [pages, default 200] [pairs, default 5]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/RunLoop.h"
#include "eforms/web/CRWebFormViewController.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "web/HeadlessBrowser.h"
#include "web/WebView.h"

#include "SideBySide.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One page of A4 per section: a heading, text and a table, then a page break.
void writeDocument(const fs::path& path, int pages) {
    std::ofstream out(path);
    out << "<!doctype html><html lang=en><head><meta charset=utf-8><title>Operations manual</title><style>"
           "section{page-break-after:always;font:11pt serif}table{border-collapse:collapse}"
           "td{border:1px solid #999;padding:2px 6px}</style></head><body>\n";
    for (int p = 1; p <= pages; ++p) {
        out << "<section><h1>Chapter " << p << "</h1>";
        for (int i = 0; i < 6; ++i)
            out << "<p>Before each flight the crew checks the fuel, the weather and the NOTAMs of the route; the "
                   "captain signs the load sheet and the first officer reads back the clearance. Paragraph "
                << i << " of chapter " << p << ".</p>";
        out << "<table>";
        for (int r = 0; r < 8; ++r)
            out << "<tr><td>Item " << r << "</td><td>" << (p * 100 + r) << " kg</td><td>checked</td></tr>";
        out << "</table></section>\n";
    }
    out << "</body></html>\n";
}

// The reference printer: node with web-pdf-reference.mjs, over two pipes.
class ReferencePrinter {
public:
    bool start(const std::string& browserProgram, const fs::path& profile) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = std::string(CORVANE_BENCH_DIR) + "/web-pdf-reference.mjs";
        std::vector<std::string> args = {"/usr/bin/env", "node", script, browserProgram, profile.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_to = ::fdopen(in[1], "w");
        m_from = ::fdopen(out[0], "r");
        return rc == 0 && m_to && m_from && readLine() == "ready";
    }
    // One print, until its file is written; false when the reference
    // reports a failure.
    bool print(const fs::path& html, const fs::path& pdf) {
        std::fprintf(m_to, "%s\t%s\n", html.c_str(), pdf.c_str());
        std::fflush(m_to);
        const std::string answer = readLine();
        if (answer.rfind("ok ", 0) == 0) return true;
        std::fprintf(stderr, "bench_web_pdf: reference: %s\n", answer.c_str());
        return false;
    }
    // The print's page closed, after the clock: as the app's host goes.
    bool closed() { return readLine() == "closed"; }
    ~ReferencePrinter() {
        if (m_to) std::fclose(m_to);
        if (m_from) std::fclose(m_from);
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }

private:
    std::string readLine() {
        std::string line;
        for (int c; (c = std::fgetc(m_from)) != EOF && c != '\n';) line += static_cast<char>(c);
        return line;
    }
    pid_t m_pid = -1;
    FILE* m_to = nullptr;
    FILE* m_from = nullptr;
};

int pagesOf(const fs::path& pdf) {
    std::string command = "pdfinfo '" + pdf.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char line[512];
    int pages = -1;
    while (std::fgets(line, sizeof line, pipe))
        if (std::sscanf(line, "Pages: %d", &pages) == 1) break;
    ::pclose(pipe);
    return pages;
}

} // namespace

int main(int argc, char** argv) {
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int pairs = bench::pairsFrom(argc > 2 ? std::atoi(argv[2]) : 5);
    if (!web::HeadlessBrowser::isAvailable() || !web::HeadlessBrowser::isAvailable(web::HeadlessBrowser::kBrowser)) {
        std::fprintf(stderr, "bench_web_pdf: chromium is not installed\n");
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / ("bench_web_pdf." + std::to_string(::getpid()));
    fs::create_directories(dir / "doc");
    fs::create_directories(dir / "Transfer");
    const fs::path document = dir / "doc" / "manual.html";
    writeDocument(document, pages);

    web::HeadlessBrowser browser({}, base::RunLoop::main());
    if (auto started = browser.start(); !started) {
        std::fprintf(stderr, "bench_web_pdf: %s\n", started.error().debugDescription().c_str());
        return 1;
    }
    corvane::CRWebFormServices services;
    services.makeWebView = [&browser](std::shared_ptr<ui::WebFrameView>) -> std::unique_ptr<web::WebView> {
        auto view = browser.makeWebView();
        return view ? std::move(view.value()) : nullptr;
    };
    services.scriptsFolder = CORVANE_RESOURCES_DIR;
    services.transferFolder = (dir / "Transfer").string();

    const fs::path ours = dir / "Transfer" / "manual.pdf";
    const fs::path reference = dir / "reference.pdf";
    bool failed = false;
    auto timedOurs = [&] {
        // A new page each time, as the crew opens one.
        auto host = std::make_shared<corvane::CRWebFormViewController>(services);
        double seconds = bench::secondsOf([&] {
            host->view();
            host->setUrl(document.string());
            host->load();
            bool loaded = base::RunLoop::main().runUntil(
                [&] {
                    return host->webView() && !host->webView()->isLoading() &&
                           host->webView()->title() == "Operations manual";
                },
                60s);
            std::optional<base::Result<void>> written;
            if (loaded)
                host->writePDF(ours.string(), false, 0, 0, 0, 0, [&](base::Result<void> r) { written = std::move(r); });
            base::RunLoop::main().runUntil([&] { return written.has_value(); }, 120s);
            if (!written || !written->ok()) failed = true;
        });
        host.reset();
        ui::runMainLoopUntilIdle();
        return seconds;
    };
    ReferencePrinter printer;
    if (!printer.start(web::HeadlessBrowser::defaultExecutable(), dir / "profile")) {
        std::fprintf(stderr, "bench_web_pdf: the reference printer did not start (node and tests/e2e/node_modules are needed)\n");
        return 1;
    }
    auto timedReference = [&] {
        const double seconds = bench::secondsOf([&] {
            if (!printer.print(document, reference)) failed = true;
        });
        if (!printer.closed()) failed = true;
        return seconds;
    };
    auto result = bench::interleave(pairs, timedReference, timedOurs);
    int oursPages = pagesOf(ours), referencePages = pagesOf(reference);
    std::printf("bench_web_pdf: %d-page document, %d pairs\n", pages, pairs);
    std::printf("  pages: host %d, reference %d\n", oursPages, referencePages);
    std::printf("  browser over DevTools (page.pdf):  %.3f s (median)\n", result.referenceMedian());
    std::printf("  web-page host writePDF:            %.3f s (median)\n", result.oursMedian());
    std::printf("  ratio host / reference: %.2fx (aim: at most 1.50x)\n", result.timeRatio());
    browser.shutdown();
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (failed) {
        std::fprintf(stderr, "bench_web_pdf: a side failed\n");
        return 1;
    }
    return result.timeRatio() <= 1.5 ? 0 : 2;
}
