// Importing a catalogue of 20,000 documents in 2,000 folders into an empty
// library store, against its reference: xmllint's streaming reader over the
// same file plus sqlite3 inserting the same rows (category, folders,
// documents with their favourites, versions) in one transaction from a
// prepared SQL file. Prints both times (best of three) and the ratio.
//   bench_catalogue_import                       in-process timing, both sides
//   bench_catalogue_import prepare DIR [DOCS]    writes DIR/menu.xml and DIR/rows.sql
//   bench_catalogue_import import DIR            imports DIR/menu.xml into a fresh DIR/library.sqlite
// The last two let a whole-process timer run each side on its own; the
// reference is then: sh -c 'xmllint --stream --noout DIR/menu.xml && rm -f
// DIR/ref.sqlite && sqlite3 DIR/ref.sqlite < DIR/rows.sql'.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
    char buffer[40];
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

// The catalogue and the same rows as SQL.
void prepare(const fs::path& dir, std::size_t documents) {
    const std::size_t folders = documents / 10;
    fs::create_directories(dir);
    std::ofstream xml(dir / "menu.xml", std::ios::binary);
    std::ofstream sql(dir / "rows.sql", std::ios::binary);
    sql << "CREATE TABLE category(id INTEGER PRIMARY KEY, categoryID TEXT, categoryName TEXT);\n"
           "CREATE TABLE folder(id INTEGER PRIMARY KEY, folderID TEXT, folderName TEXT, folderMenuName TEXT, "
           "parentFolderID TEXT, parentCategoryID TEXT, documentGroup INTEGER, needsDeletion INTEGER, "
           "noticesFolder INTEGER, isNoticesSubfolder INTEGER, parentFolder INTEGER, parentCategory INTEGER);\n"
           "CREATE INDEX folder_id ON folder(folderID);\n"
           "CREATE TABLE document(id INTEGER PRIMARY KEY, crUIID TEXT, displayName TEXT, fileID TEXT, fileName TEXT, "
           "folderID TEXT, appType TEXT, confirmationRequired INTEGER, isExportable INTEGER, isSearchable INTEGER, "
           "priority INTEGER, showInMenu INTEGER, validityDate REAL, fileSize INTEGER, isWiFiOnlySync INTEGER, "
           "needsUpdate INTEGER, showToc INTEGER, parentFolder INTEGER, lastVersion INTEGER, favorite INTEGER);\n"
           "CREATE INDEX document_id ON document(fileID);\nCREATE INDEX document_uiid ON document(crUIID);\n"
           "CREATE TABLE favorite(id INTEGER PRIMARY KEY, crUUID TEXT, type TEXT, refEntity INTEGER);\n"
           "CREATE INDEX favorite_uuid ON favorite(crUUID);\n"
           "CREATE TABLE version(id INTEGER PRIMARY KEY, crUIID TEXT, version TEXT, revisionNumber TEXT, "
           "modified TEXT, modifiedDate REAL, fileHash TEXT, fileSize INTEGER, versionInfoText TEXT, document INTEGER);\n"
           "CREATE INDEX version_hash ON version(fileHash);\nCREATE INDEX version_uiid ON version(crUIID);\n"
           "BEGIN;\nINSERT INTO category VALUES(1,'cat-1','Documents');\n";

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

double reference(const fs::path& dir) {
    const std::string script = "xmllint --stream --noout '" + (dir / "menu.xml").string() + "' && rm -f '" +
                               (dir / "ref.sqlite").string() + "' && sqlite3 '" + (dir / "ref.sqlite").string() +
                               "' < '" + (dir / "rows.sql").string() + "'";
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "prepare" && argc > 2) {
        prepare(argv[2], argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 20000);
        return 0;
    }
    if (mode == "import" && argc > 2) {
        const double seconds = import(argv[2]);
        if (seconds < 0) return 1;
        std::printf("import: %.3f s\n", seconds);
        return 0;
    }
    char folder[] = "/tmp/bench-catalogue-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir(folder);
    prepare(dir, 20000);
    std::printf("catalogue: %.1f MB, rows: %.1f MB of SQL\n", fs::file_size(dir / "menu.xml") / 1048576.0,
                fs::file_size(dir / "rows.sql") / 1048576.0);
    double ours = 1e9;
    double ref = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double r = reference(dir);
        const double o = import(dir);
        if (r < 0 || o < 0) {
            std::fprintf(stderr, "a run failed (reference %.3f, import %.3f)\n", r, o);
            fs::remove_all(dir);
            return 1;
        }
        ref = std::min(ref, r);
        ours = std::min(ours, o);
    }
    std::printf("xmllint --stream + sqlite3: %.3f s\ncatalogue import:           %.3f s\nratio (import / reference): %.2f\n",
                ref, ours, ours / ref);
    fs::remove_all(dir);
    return 0;
}
