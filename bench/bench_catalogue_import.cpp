// Importing a catalogue of 100,000 documents into an empty library store,
// against its reference: xmllint's streaming reader over the same file plus
// sqlite3 inserting the same rows in one transaction from a prepared SQL
// file, into the store's own tables with the store's own indexes. Both the
// tables (every one the store creates, with all their columns) and the rows
// are read back from a library the import made of the same catalogue before
// the timings, so the reference writes exactly what the import writes, in
// the schema the store declares. The reference's page cache is the one the
// import's write transaction takes. Both sides are whole processes, timed
// from their start to their end, in alternating pairs; the medians are
// compared.
//   bench_catalogue_import [--documents 100000] [--rounds 5]
//   bench_catalogue_import prepare DIR [DOCS]    writes DIR/menu.xml and, from an import of it, DIR/rows.sql
//   bench_catalogue_import import DIR            imports DIR/menu.xml into a fresh DIR/library.sqlite
//                                                and prints its peak resident memory (KiB) last
// The reference is: sh -c 'xmllint --stream --noout DIR/menu.xml && rm -f
// DIR/ref.sqlite && sqlite3 DIR/ref.sqlite < DIR/rows.sql'.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/services/DatastoreModel.h"
#include "documents/model/CRMenuXMLParser.h"
#include "app/model/DatastoreEntities.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kRoot = "00000000-0000-0000-0000-000000000000";

std::string guid(char kind, std::size_t n) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%c%07zx-0000-4000-8000-%012zx", kind, n, n * 7919);
    return buffer;
}

std::string hash(std::size_t n) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%016zx%016zx", n * 2654435761u, n);
    return buffer;
}

// The catalogue.
void writeCatalogue(const fs::path& dir, std::size_t documents) {
    const std::size_t folders = std::max<std::size_t>(1, documents / 10);
    fs::create_directories(dir);
    std::ofstream xml(dir / "menu.xml", std::ios::binary);
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Menu>\n <Categories>\n  <Category ID=\"cat-1\" "
           "Name=\"Documents\">\n   <Folders>\n    <Folder ID=\"root\" ParentFolderID=\""
        << kRoot << "\" Name=\"RootFolder\" MenuName=\"Root\"/>\n";
    for (std::size_t f = 0; f < folders; ++f) {
        // A tree ten wide: every tenth folder is top level.
        const std::string parent = f % 10 == 0 ? "root" : guid('f', f - f % 10);
        const std::string name = "Folder " + std::to_string(f);
        xml << "    <Folder ID=\"" << guid('f', f) << "\" ParentFolderID=\"" << parent << "\" Name=\"" << name
            << "\" MenuName=\"" << name << "\" DocumentGroup=\"false\"/>\n";
    }
    xml << "   </Folders>\n   <Documents>\n";
    std::size_t versionRow = 0;
    for (std::size_t d = 0; d < documents; ++d) {
        const std::size_t f = d % folders;
        const std::string name = "Operations Manual part " + std::to_string(d);
        xml << "    <Document ID=\"" << guid('d', d) << "\" FolderID=\"" << guid('f', f) << "\" DisplayName=\"" << name
            << "\" Name=\"manual-" << d << ".pdf\" AppType=\"pdf\" ConfirmationRequired=\"" << (d % 5 == 0 ? "true" : "false")
            << "\" Exportable=\"true\" Searchable=\"true\" Priority=\"" << d % 3 << "\" ShowInMenu=\"true\" "
            << "Validity=\"2026-01-01T00:00:00Z\" FileSize=\"" << 100000 + d << "\">\n";
        const std::size_t versions = d % 4 == 0 ? 2 : 1;
        for (std::size_t v = 1; v <= versions; ++v) {
            ++versionRow;
            xml << "      <Version Version=\"" << v << "\" RevisionNumber=\"Rev " << v << "\" FileHash=\""
                << hash(versionRow) << "\" Created=\"2026-0" << v << "-15T10:00:00Z\">Issue " << v << "</Version>\n";
        }
        xml << "    </Document>\n";
    }
    xml << "   </Documents>\n  </Category>\n </Categories>\n</Menu>\n";
}

// Imports DIR/menu.xml into a fresh store; seconds, or -1.
double import(const fs::path& dir) {
    const auto start = Clock::now();
    fs::remove(dir / "library.sqlite");
    fs::remove(dir / "library.sqlite-wal");
    fs::remove(dir / "library.sqlite-shm");
    corvane::registerDatastoreEntities();
    auto model = corvane::DatastoreModel::makeModel();
    if (!model.ok()) return -1;
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
    if (!coordinator->addPersistentStore((dir / "library.sqlite").string()).ok()) return -1;
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);
    auto parser = corvane::CRMenuXMLParser::make(context);
    auto summary = parser->importFile((dir / "menu.xml").string());
    if (!summary.ok()) {
        std::fprintf(stderr, "import failed: %s\n", summary.error().debugDescription().c_str());
        return -1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("imported %zu folders, %zu documents, %zu versions\n", summary->folders, summary->documents,
                summary->versions);
    return seconds;
}

std::int64_t peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

// Runs a command as a whole process; its seconds, or -1. Its output goes to `output`.
double timed(const std::vector<std::string>& args, const fs::path& output) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// The text of one value as an SQL literal that reads back as the same value.
void appendLiteral(std::string& out, sqlite3_stmt* row, int column) {
    switch (sqlite3_column_type(row, column)) {
    case SQLITE_NULL: out += "NULL"; return;
    case SQLITE_INTEGER: out += std::to_string(sqlite3_column_int64(row, column)); return;
    case SQLITE_FLOAT: {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", sqlite3_column_double(row, column));
        out += buffer;
        if (!std::strpbrk(buffer, ".eEn")) out += ".0";
        return;
    }
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
        const int bytes = sqlite3_column_bytes(row, column);
        out += '\'';
        for (int i = 0; i < bytes; ++i) {
            out += text[i];
            if (text[i] == '\'') out += '\'';
        }
        out += '\'';
        return;
    }
    default: {
        static const char digits[] = "0123456789abcdef";
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(row, column));
        out += "X'";
        for (int i = 0, n = sqlite3_column_bytes(row, column); i < n; ++i) {
            out += digits[bytes[i] >> 4];
            out += digits[bytes[i] & 15];
        }
        out += '\'';
    }
    }
}

// What a reference's file and a library hold: rows by table.
using RowCounts = std::map<std::string, std::int64_t>;

RowCounts rowCounts(sqlite3* db) {
    RowCounts counts;
    std::vector<std::string> tables;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid", -1, &st,
                           nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    for (const auto& table : tables) {
        const std::string sql = "SELECT count(*) FROM \"" + table + "\"";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            counts[table] = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    return counts;
}

RowCounts rowCounts(const fs::path& file) {
    sqlite3* db = nullptr;
    RowCounts counts;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) counts = rowCounts(db);
    sqlite3_close(db);
    return counts;
}

// The reference's SQL, from DIR/library.sqlite as the import left it: the
// page cache of the import's write transaction, then in one transaction
// every table and index of the store's file in the order and the words the
// store created them (indexes before the rows, as the import has them), then
// every row of every table in row order. Its schema is described in
// `schema`: tables and indexes in all, and the indexes of each table that
// holds rows. False if the library cannot be read.
bool writeReferenceSql(const fs::path& dir, std::string& schema) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dir / "library.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "the import's library cannot be read: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return false;
    }
    std::ofstream sql(dir / "rows.sql", std::ios::binary);
    sql << "PRAGMA cache_size=-" << corvane::CRMenuXMLParser::kPageCacheKiB << ";\nBEGIN;\n";
    std::vector<std::string> tables;
    std::map<std::string, int> indexesOf;
    std::size_t indexes = 0;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, tbl_name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid", -1, &st,
                       nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        sql << reinterpret_cast<const char*>(sqlite3_column_text(st, 2)) << ";\n";
        if (type == "table") tables.push_back(table);
        if (type == "index") {
            ++indexes;
            ++indexesOf[table];
        }
    }
    sqlite3_finalize(st);
    const RowCounts counts = rowCounts(db);
    std::string line;
    for (const auto& table : tables) {
        const std::string select = "SELECT * FROM \"" + table + "\" ORDER BY rowid";
        if (sqlite3_prepare_v2(db, select.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "the import's library cannot be read: %s\n", sqlite3_errmsg(db));
            sqlite3_finalize(st);
            sqlite3_close(db);
            return false;
        }
        const int columns = sqlite3_column_count(st);
        const std::string insert = "INSERT INTO \"" + table + "\" VALUES(";
        while (sqlite3_step(st) == SQLITE_ROW) {
            line = insert;
            for (int c = 0; c < columns; ++c) {
                if (c) line += ',';
                appendLiteral(line, st, c);
            }
            line += ");\n";
            sql << line;
        }
        sqlite3_finalize(st);
        const auto rows = counts.find(table);
        if (rows != counts.end() && rows->second > 0 && table != "Z_METADATA")
            schema += (schema.empty() ? "" : "; ") + table + ": " + std::to_string(rows->second) +
                      (rows->second == 1 ? " row, " : " rows, ") + std::to_string(indexesOf[table]) +
                      (indexesOf[table] == 1 ? " index" : " indexes");
    }
    sql << "COMMIT;\n";
    schema = std::to_string(tables.size()) + " tables, " + std::to_string(indexes) + " indexes; filled: " + schema;
    sqlite3_close(db);
    return bool(sql.flush());
}

// The catalogue, one import of it into DIR/library.sqlite (which also warms
// the files and the caches for both sides) and the reference's SQL from it.
bool prepare(const fs::path& dir, std::size_t documents, std::string& schema) {
    writeCatalogue(dir, documents);
    if (timed({"/proc/self/exe", "import", dir.string()}, dir / "import.out") < 0) {
        std::fprintf(stderr, "the import failed\n");
        return false;
    }
    return writeReferenceSql(dir, schema);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0) return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Aims: at most 1.3 times the reference's time, under 100 MB at its peak.
constexpr double kAimRatio = 1.3;
constexpr double kAimPeakMB = 100.0;

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "prepare" && argc > 2) {
        std::string schema;
        return prepare(argv[2], argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100000, schema) ? 0 : 1;
    }
    if (mode == "import" && argc > 2) {
        const double seconds = import(argv[2]);
        if (seconds < 0) return 1;
        std::printf("import: %.3f s\n%lld\n", seconds, static_cast<long long>(peakResidentKiB()));
        return 0;
    }
    std::size_t documents = 100000;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--documents") documents = std::strtoul(value.c_str(), nullptr, 10);
        else if (key == "--rounds") rounds = std::max(1, std::atoi(value.c_str()));
    }
    char folder[] = "/tmp/bench-catalogue-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir(folder);
    std::string schema;
    if (!prepare(dir, documents, schema)) {
        fs::remove_all(dir);
        return 1;
    }
    const RowCounts imported = rowCounts(dir / "library.sqlite");
    std::printf("catalogue: %zu documents, %.1f MB; rows: %.1f MB of SQL; the reference's schema, the store's: %s\n",
                documents, fs::file_size(dir / "menu.xml") / 1e6, fs::file_size(dir / "rows.sql") / 1e6,
                schema.c_str());
    const std::string script = "xmllint --stream --noout '" + (dir / "menu.xml").string() + "' && rm -f '" +
                               (dir / "ref.sqlite").string() + "' && sqlite3 '" + (dir / "ref.sqlite").string() +
                               "' < '" + (dir / "rows.sql").string() + "'";
    std::vector<double> ours, ref;
    double peakKiB = 0;
    for (int i = 0; i < rounds; ++i) {
        // Who goes first alternates; each starts with the other's writes on disk.
        for (int side = 0; side < 2; ++side) {
            ::sync();
            if ((side == 0) == (i % 2 == 0)) {
                const double r = timed({"sh", "-c", script}, dir / "ref.out");
                if (r < 0) {
                    std::fprintf(stderr, "the reference failed\n");
                    fs::remove_all(dir);
                    return 1;
                }
                ref.push_back(r);
                if (i == 0 && rowCounts(dir / "ref.sqlite") != imported) {
                    std::fprintf(stderr, "the reference's file does not hold the rows of the import's\n");
                    fs::remove_all(dir);
                    return 1;
                }
            } else {
                const double o = timed({"/proc/self/exe", "import", dir.string()}, dir / "import.out");
                std::ifstream out(dir / "import.out");
                std::string line, lastLine;
                while (std::getline(out, line)) lastLine = line;
                if (o < 0) {
                    std::fprintf(stderr, "the import failed\n");
                    fs::remove_all(dir);
                    return 1;
                }
                ours.push_back(o);
                peakKiB = std::max(peakKiB, double(std::atoll(lastLine.c_str())));
            }
        }
        std::printf("  round %d: reference %.3f s, import %.3f s\n", i + 1, ref.back(), ours.back());
        std::fflush(stdout);
    }
    const double r = median(ref), o = median(ours);
    std::printf("medians of %d interleaved pairs, whole processes:\n", rounds);
    std::printf("xmllint --stream + sqlite3: %.3f s\ncatalogue import:           %.3f s\n", r, o);
    std::printf("ratio (import / reference): %.2f (aim: at most %.1f)\n", o / r, kAimRatio);
    std::printf("import peak memory: %.1f MiB = %.1f MB (aim: under %.0f MB)\n", peakKiB / 1024.0,
                peakKiB * 1024.0 / 1e6, kAimPeakMB);
    fs::remove_all(dir);
    return 0;
}
