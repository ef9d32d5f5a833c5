// Importing a catalogue of 100,000 documents into an empty library store,
// against its reference: xmllint's streaming reader over the same file plus
// sqlite3 inserting the same rows (category, folders, documents with their
// favourites, versions) in one transaction from a prepared SQL file, into
// tables indexed as the store indexes its own (every indexed attribute and
// every to-one relationship). Both sides are whole processes, timed from
// their start to their end, in alternating pairs; the medians are compared.
//   bench_catalogue_import [--documents 100000] [--rounds 5]
//   bench_catalogue_import prepare DIR [DOCS]    writes DIR/menu.xml and DIR/rows.sql
//   bench_catalogue_import import DIR            imports DIR/menu.xml into a fresh DIR/library.sqlite
//                                                and prints its peak resident memory (KiB) last
// The reference is: sh -c 'xmllint --stream --noout DIR/menu.xml && rm -f
// DIR/ref.sqlite && sqlite3 DIR/ref.sqlite < DIR/rows.sql'.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/services/DatastoreModel.h"
#include "documents/model/CRMenuXMLParser.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentCategory.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Favorite.h"
#include "documents/model/Folder.h"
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

std::string sqlText(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// The columns of a reference table that the store indexes in the table of
// the entity it stands for: its indexed attributes and its to-one relationships.
std::vector<std::string> storeIndexedColumns(const std::string& table, const std::string& create) {
    static const std::map<std::string, std::string> entityOf = {
        {"category", corvane::DocumentCategory::kEntityName}, {"folder", corvane::Folder::kEntityName},
        {"document", corvane::Document::kEntityName},         {"favorite", corvane::Favorite::kEntityName},
        {"version", corvane::DocumentVersion::kEntityName}};
    corvane::registerDatastoreEntities();
    static auto model = corvane::DatastoreModel::makeModel();
    std::vector<std::string> out;
    if (!model.ok()) return out;
    const auto* entity = (*model)->entityNamed(entityOf.at(table));
    if (!entity) return out;
    // The column names of the CREATE TABLE text, after each "(" or ", ".
    for (std::size_t at = create.find('('); at != std::string::npos; at = create.find(", ", at + 1)) {
        const std::size_t begin = create[at] == '(' ? at + 1 : at + 2;
        const std::string column = create.substr(begin, create.find(' ', begin) - begin);
        bool indexed = false;
        for (const auto& a : entity->attributes()) indexed = indexed || (a.name == column && a.indexed);
        for (const auto& r : entity->relationships()) indexed = indexed || (r.name == column && !r.toMany);
        if (indexed) out.push_back(column);
    }
    return out;
}

// The catalogue and the same rows as SQL.
void prepare(const fs::path& dir, std::size_t documents, std::vector<std::string>& indexes) {
    const std::size_t folders = documents / 10;
    fs::create_directories(dir);
    std::ofstream xml(dir / "menu.xml", std::ios::binary);
    std::ofstream sql(dir / "rows.sql", std::ios::binary);
    // The tables of the rows, each with the indexes the store gives the entity it stands for.
    const std::pair<const char*, const char*> tables[] = {
        {"category", "CREATE TABLE category(id INTEGER PRIMARY KEY, categoryID TEXT, categoryName TEXT);\n"},
        {"folder", "CREATE TABLE folder(id INTEGER PRIMARY KEY, folderID TEXT, folderName TEXT, folderMenuName TEXT, "
                   "parentFolderID TEXT, parentCategoryID TEXT, documentGroup INTEGER, needsDeletion INTEGER, "
                   "noticesFolder INTEGER, isNoticesSubfolder INTEGER, parentFolder INTEGER, parentCategory INTEGER);\n"},
        {"document", "CREATE TABLE document(id INTEGER PRIMARY KEY, crUIID TEXT, displayName TEXT, fileID TEXT, "
                     "fileName TEXT, folderID TEXT, appType TEXT, confirmationRequired INTEGER, isExportable INTEGER, "
                     "isSearchable INTEGER, priority INTEGER, showInMenu INTEGER, validityDate REAL, fileSize INTEGER, "
                     "isWiFiOnlySync INTEGER, needsUpdate INTEGER, showToc INTEGER, parentFolder INTEGER, "
                     "lastVersion INTEGER, favorite INTEGER);\n"},
        {"favorite", "CREATE TABLE favorite(id INTEGER PRIMARY KEY, crUUID TEXT, type TEXT, refEntity INTEGER);\n"},
        {"version", "CREATE TABLE version(id INTEGER PRIMARY KEY, crUIID TEXT, version TEXT, revisionNumber TEXT, "
                    "modified TEXT, modifiedDate REAL, fileHash TEXT, fileSize INTEGER, versionInfoText TEXT, "
                    "document INTEGER);\n"},
    };
    for (const auto& [table, create] : tables) {
        sql << create;
        for (const auto& column : storeIndexedColumns(table, create)) {
            sql << "CREATE INDEX " << table << "_" << column << " ON " << table << "(" << column << ");\n";
            indexes.push_back(std::string(table) + "." + column);
        }
    }
    sql << "BEGIN;\nINSERT INTO category VALUES(1,'cat-1','Documents');\n";

    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Menu>\n <Categories>\n  <Category ID=\"cat-1\" "
           "Name=\"Documents\">\n   <Folders>\n    <Folder ID=\"root\" ParentFolderID=\""
        << kRoot << "\" Name=\"RootFolder\" MenuName=\"Root\"/>\n";
    for (std::size_t f = 0; f < folders; ++f) {
        // A tree ten wide: every tenth folder is top level.
        const std::string parent = f % 10 == 0 ? "root" : guid('f', f - f % 10);
        const std::string name = "Folder " + std::to_string(f);
        xml << "    <Folder ID=\"" << guid('f', f) << "\" ParentFolderID=\"" << parent << "\" Name=\"" << name
            << "\" MenuName=\"" << name << "\" DocumentGroup=\"false\"/>\n";
        sql << "INSERT INTO folder VALUES(" << f + 1 << "," << sqlText(guid('f', f)) << "," << sqlText(name) << ","
            << sqlText(name) << "," << sqlText(parent) << ",'cat-1',0,0,0,0,"
            << (f % 10 == 0 ? std::string("NULL") : std::to_string(f - f % 10 + 1)) << ","
            << (f % 10 == 0 ? "1" : "NULL") << ");\n";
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
            sql << "INSERT INTO version VALUES(" << versionRow << ",'" << guid('v', versionRow) << "','" << v << "','Rev "
                << v << "','2026-0" << v << "-15T10:00:00Z'," << 1768471200 + v << ",'" << hash(versionRow) << "',"
                << (v == versions ? std::to_string(100000 + d) : "NULL") << ",'Issue " << v << "'," << d + 1 << ");\n";
        }
        xml << "    </Document>\n";
        sql << "INSERT INTO favorite VALUES(" << d + 1 << ",'" << guid('u', d) << "','Document'," << d + 1 << ");\n";
        sql << "INSERT INTO document VALUES(" << d + 1 << ",'" << guid('c', d) << "'," << sqlText(name) << ",'"
            << guid('d', d) << "','manual-" << d << ".pdf','" << guid('f', f) << "','pdf'," << (d % 5 == 0 ? 1 : 0)
            << ",1,1," << d % 3 << ",1,1767225600," << 100000 + d << ",0,1,0," << f + 1 << "," << versionRow << ","
            << d + 1 << ");\n";
    }
    xml << "   </Documents>\n  </Category>\n </Categories>\n</Menu>\n";
    sql << "COMMIT;\n";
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
        std::vector<std::string> indexes;
        prepare(argv[2], argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100000, indexes);
        return 0;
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
    std::vector<std::string> indexes;
    prepare(dir, documents, indexes);
    std::string indexList;
    for (const auto& i : indexes) indexList += (indexList.empty() ? "" : ", ") + i;
    std::printf("catalogue: %zu documents, %.1f MB; rows: %.1f MB of SQL; reference indexes: %s\n", documents,
                fs::file_size(dir / "menu.xml") / 1e6, fs::file_size(dir / "rows.sql") / 1e6, indexList.c_str());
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
