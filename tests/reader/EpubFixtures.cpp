/*
 * Builds whole ePub archives in memory, as ordered lists of entry names and bytes, and hands such
 * a list to the archive writer. The ePub 3 books share one builder with two cover switches, and
 * the recorded variant then edits that builder's result, finding entries by name and package text
 * by exact match. The ePub 2 book is written out by hand, while the large one is generated from a
 * fixed seed. Paths, ids and fragments are repeated across package, contents, overlay and
 * chapters, so a change to one has to be carried through the others.
 */
#include "reader/EpubFixtures.h"

namespace corvane::fixtures {

namespace {

// Pastes its arguments in unescaped, so callers must pass well-formed XHTML and a title free of
// bare "&" or "<". The epub prefix is declared on the root element because the navigation document
// uses epub:type in its body. extraHead lands after the title, inside the head.
std::string chapter(const std::string& title, const std::string& body, const std::string& extraHead = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" lang=\"en\" "
           "xml:lang=\"en\">\n"
           "<head><title>" + title + "</title>" + extraHead + "</head>\n<body>" + body + "</body></html>\n";
}

// A 1x1 PNG.
std::string pixelPNG() {
    static const unsigned char kBytes[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4,
        0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
        0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
        0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // The length is passed explicitly because the data contains zero bytes; built from the pointer
    // alone, the string would end at the first of them, after eight bytes.
    return std::string(reinterpret_cast<const char*>(kBytes), sizeof(kBytes));
}

// The ePub container format wants this entry first in the archive and its content to be exactly
// this text, so there is no newline at the end.
archive::ArchiveEntry mimetype() { return {"mimetype", "application/epub+zip"}; }

// Ends in a newline so that the rules recordedBook appends to its own copy start on a fresh line.
const char* kCSS = "body { font-family: serif; }\n";

// The two switches are independent and change only how the cover is pointed out; the cover-img
// item itself stays in the manifest either way. Several references are irregular on purpose of the
// data: one duration refines an id without "#", ch2 names an overlay that no item has, one itemref
// names an unknown id and another has no idref at all. The total duration is the sum of the two
// refined ones, 12.5 s + 9 s = 21.5 s.
std::string epub3Package(bool coverMeta, bool coverProperties) {
    // The first literal is wrapped in std::string because the conditional parts are plain char
    // pointers, and two pointers cannot be added. The conditionals need their parentheses, since
    // "+" binds tighter than "?:".
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\" "
           "xml:lang=\"ar\">\n"
           "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
           "  <dc:identifier id=\"uid\">urn:uuid:3f1c2a40-0b5e-4d3c-9a70-1d2e3f405162</dc:identifier>\n"
           "  <dc:title id=\"t1\">Cabin Crew Safety Procedures</dc:title>\n"
           "  <dc:title id=\"t2\">Second Title</dc:title>\n"
           "  <meta refines=\"#t1\" property=\"title-type\">main</meta>\n"
           "  <dc:creator id=\"c1\">Training Department</dc:creator>\n"
           "  <meta refines=\"#c1\" property=\"role\" scheme=\"marc:relators\">aut</meta>\n"
           "  <dc:language>ar</dc:language>\n"
           "  <dc:publisher>Flight Operations</dc:publisher>\n"
           "  <dc:subject>Safety</dc:subject>\n"
           "  <dc:rights>Internal use</dc:rights>\n"
           "  <dc:date>2026-03-01</dc:date>\n"
           "  <meta property=\"dcterms:modified\">2026-03-01T10:00:00Z</meta>\n"
           "  <meta property=\"media:duration\" refines=\"#ch1_overlay\">0:00:12.500</meta>\n"
           "  <meta property=\"media:duration\" refines=\"ch2_overlay\">0:00:09.000</meta>\n"
           "  <meta property=\"media:duration\" id=\"total\">0:00:21.500</meta>\n"
           "  <meta property=\"media:active-class\">-epub-media-overlay-active</meta>\n") +
           (coverMeta ? "  <meta name=\"cover\" content=\"cover-img\"/>\n" : "") +
           "</metadata>\n<manifest>\n"
           "  <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
           "  <item id=\"cover-img\" href=\"images/cover.png\" media-type=\"image/png\"" +
           (coverProperties ? " properties=\"cover-image\"" : "") + "/>\n"
           "  <item id=\"ch1\" href=\"text/chapter%201.xhtml\" media-type=\"application/xhtml+xml\" "
           "media-overlay=\"ch1_overlay\"/>\n"
           "  <item id=\"ch2\" href=\"text/ch2.xhtml\" media-type=\"application/xhtml+xml\" "
           "media-overlay=\"missing_overlay\"/>\n"
           "  <item id=\"fig\" href=\"images/figure.svg\" media-type=\"image/svg+xml\"/>\n"
           "  <item id=\"ch1_overlay\" href=\"smil/ch1.smil\" media-type=\"application/smil+xml\"/>\n"
           "  <item id=\"audio\" href=\"audio/ch1.mp3\" media-type=\"audio/mpeg\"/>\n"
           "  <item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>\n"
           "  <item id=\"odd\" href=\"data/table.dat\" media-type=\"application/x-custom\"/>\n"
           "</manifest>\n"
           "<spine page-progression-direction=\"rtl\">\n"
           "  <itemref idref=\"ch1\"/>\n  <itemref idref=\"fig\"/>\n  <itemref idref=\"ch2\" linear=\"YES\"/>\n"
           "  <itemref idref=\"nosuchitem\"/>\n  <itemref linear=\"no\"/>\n"
           "</spine>\n</package>\n";
}

// Lays the book out under OPS/, where a reference is relative to the file that holds it. The first
// chapter's entry name has a real space, but links, manifest and overlay write it as
// chapter%201.xhtml, so a reader must decode the reference before looking the entry up.
EpubEntries epub3Entries(bool coverMeta, bool coverProperties) {
    // The landmarks list comes before the table of contents, so taking the first nav element would
    // give the wrong list; epub:type tells them apart. The "No link" heading has a linked child,
    // whose label tells that it goes when its parent is dropped.
    const std::string nav = chapter("Contents",
        "<nav epub:type=\"landmarks\"><ol><li><a href=\"text/ch2.xhtml\">Landmark</a></li></ol></nav>"
        "<nav epub:type=\"toc\" id=\"toc\"><h1>Contents</h1><ol>"
        "<li><a href=\"text/chapter%201.xhtml\">Evacuation</a><ol>"
        "<li><a href=\"text/chapter%201.xhtml#slides\">Slides</a></li></ol></li>"
        "<li><a href=\"images/figure.svg\">Figure</a></li>"
        "<li><span>No link</span><ol><li><a href=\"text/ch2.xhtml\">Dropped with its parent</a></li></ol></li>"
        "<li><a href=\"text/ch2.xhtml#fire\">Fire</a></li>"
        "</ol></nav>");
    // The ids p1 and p10 share a prefix, so a lookup that matched only the start of an id would
    // confuse them. One link leaves the chapter and one stays within it, and the stylesheet path
    // climbs from OPS/text to OPS/style.css.
    const std::string ch1 = chapter("Evacuation",
        "<h1 id=\"h1\">Evacuation</h1><p id=\"p1\">Commands are shouted.</p>"
        "<p id=\"p10\">Slides inflate.</p><p id=\"slides\">See <a href=\"ch2.xhtml#fire\">fire</a> and "
        "<a href=\"#p1\">above</a>.</p>",
        "<link rel=\"stylesheet\" href=\"../style.css\"/>");
    // Links back into the first chapter by its escaped name, so the two chapters refer to each
    // other in both directions.
    const std::string ch2 = chapter("Fire", "<h1 id=\"fire\">Fire</h1><p>Back to <a href=\"chapter%201.xhtml#p1\">"
                                            "evacuation</a>.</p>");
    // This SVG is listed in the spine by itself, with no XHTML page around it, and the contents
    // link to it too.
    const std::string svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" "
                            "height=\"100\"><rect width=\"100\" height=\"100\" fill=\"#336\"/></svg>\n";
    // The clip times use several clock forms, yet the first three clips meet end to end: 0 to 4.5
    // s, then "4.5s" to "9500ms", then "00:09.500" to "00:12.500". That end matches the 12.5 s the
    // package gives for ch1_overlay. Two of the pars sit in the body outside the seq. The last
    // one's sound path climbs three folders from OPS/smil, where two already reach the archive
    // root, so it names nothing inside the book.
    const std::string smil =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<smil xmlns=\"http://www.w3.org/ns/SMIL\" xmlns:epub=\"http://www.idpf.org/2007/ops\" version=\"3.0\">\n"
        "<body>\n"
        "<seq id=\"s1\" epub:textref=\"../text/chapter%201.xhtml\">\n"
        "  <par id=\"a\"><text src=\"../text/chapter%201.xhtml#p1\"/>"
        "<audio src=\"../audio/ch1.mp3\" clipBegin=\"0:00:00.000\" clipEnd=\"0:00:04.500\"/></par>\n"
        "  <par id=\"b\"><text src=\"../text/chapter%201.xhtml#p10\"/>"
        "<audio src=\"../audio/ch1.mp3\" clipBegin=\"4.5s\" clipEnd=\"9500ms\"/></par>\n"
        "</seq>\n"
        "<par id=\"c\"><text src=\"../text/chapter%201.xhtml#slides\"/>"
        "<audio src=\"../audio/ch1.mp3\" clipBegin=\"00:09.500\" clipEnd=\"00:12.500\"/></par>\n"
        "<par id=\"d\"><text src=\"../text/chapter%201.xhtml#h1\"/>"
        "<audio src=\"../../../outside.mp3\" clipBegin=\"0\" clipEnd=\"1\"/></par>\n"
        "</body>\n</smil>\n";
    // Names here must equal the manifest hrefs after decoding, with OPS/ in front. recordedBook
    // also looks up four of them by their full names. The mp3 entry is 64 zero bytes, enough for
    // an entry to exist but not sound that can be played.
    return {mimetype(),
            {"META-INF/container.xml", containerXML("OPS/package.opf")},
            {"OPS/package.opf", epub3Package(coverMeta, coverProperties)},
            {"OPS/nav.xhtml", nav},
            {"OPS/text/chapter 1.xhtml", ch1},
            {"OPS/text/ch2.xhtml", ch2},
            {"OPS/images/figure.svg", svg},
            {"OPS/images/cover.png", pixelPNG()},
            {"OPS/smil/ch1.smil", smil},
            {"OPS/audio/ch1.mp3", std::string(64, '\0')},
            {"OPS/style.css", kCSS},
            {"OPS/data/table.dat", "1,2,3\n"}};
}

} // namespace

// A second rootfile, other.opf, follows the one asked for, and no book here contains an entry of
// that name, so a reader has to take the first. The path counts from the archive root, not from
// META-INF, and goes in unescaped.
std::string containerXML(const std::string& fullPath) {
    return "<?xml version=\"1.0\"?>\n"
           "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
           "<rootfiles><rootfile full-path=\"" + fullPath + "\" media-type=\"application/oebps-package+xml\"/>"
           "<rootfile full-path=\"other.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>\n"
           "</container>\n";
}

// Spreads the book over three folders, with the package at the root, the NCX in nav/ and the
// chapters in Text/, so that it matters which folder a path is resolved from.
EpubEntries epub2Book() {
    // Several fields have a rival next to them. The title has spaces around it and is followed by
    // a title element outside the Dublin Core namespace. The ISBN comes before the identifier that
    // unique-identifier names, so the first identifier is not the book's own. Of the two dates and
    // the two creators, the first carries an opf attribute and the second has none.
    const std::string opf =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"BookId\">\n"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">\n"
        "  <dc:title>  Aircraft General Knowledge  </dc:title>\n"
        "  <title>Not a Dublin Core title</title>\n"
        "  <dc:creator opf:role=\"aut\" opf:file-as=\"Ops, Flight\">Flight Ops</dc:creator>\n"
        "  <dc:creator>Second Author</dc:creator>\n"
        "  <dc:contributor opf:role=\"edt\">Editor</dc:contributor>\n"
        "  <dc:identifier id=\"isbn\" opf:scheme=\"ISBN\">978-0-00-000000-0</dc:identifier>\n"
        "  <dc:identifier id=\"BookId\" opf:scheme=\"UUID\">urn:uuid:0c9e4b51-8f7a-4d2b-b1a3-5e6f7a8b9c0d</dc:identifier>\n"
        "  <dc:language>en</dc:language>\n"
        "  <dc:date opf:event=\"publication\">2025-11-02</dc:date>\n"
        "  <dc:date>2026</dc:date>\n"
        "  <dc:description>Systems overview for crews.</dc:description>\n"
        "  <meta name=\"cover\" content=\"cover\"/>\n"
        "</metadata>\n<manifest>\n"
        "  <item id=\"ncx\" href=\"nav/toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
        "  <item id=\"cover\" href=\"cover.png\" media-type=\"image/png\"/>\n"
        "  <item id=\"c1\" href=\"Text/c1.html\" media-type=\"application/xhtml+xml\"/>\n"
        "  <item id=\"c2\" href=\"Text/c2.html\" media-type=\"application/xhtml+xml\"/>\n"
        "  <item id=\"notes\" href=\"Text/notes.html\" media-type=\"application/xhtml+xml\"/>\n"
        "</manifest>\n"
        "<spine toc=\"ncx\">\n  <itemref idref=\"c1\"/>\n  <itemref idref=\"c2\" linear=\"yes\"/>\n"
        "  <itemref idref=\"notes\" linear=\"no\"/>\n</spine>\n</package>\n";
    // The sources are written from two different folders. Text/c1.html fits the package's folder;
    // resolved from nav/, it would give nav/Text/c1.html, which no entry has. The Electrics point,
    // ../Text/c2.html#elec, is written from the NCX's own folder. One point has no content element
    // but a child that does, and the last one names a chapter that is not in the book.
    const std::string ncx =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
        "<head><meta name=\"dtb:uid\" content=\"x\"/></head><docTitle><text>AGK</text></docTitle>\n<navMap>\n"
        "<navPoint id=\"n1\" playOrder=\"1\"><navLabel><text>Systems</text></navLabel>"
        "<content src=\"Text/c1.html\"/>\n"
        "  <navPoint id=\"n2\" playOrder=\"2\"><navLabel><text>Hydraulics</text></navLabel>"
        "<content src=\"Text/c1.html#hyd\"/>\n"
        "    <navPoint id=\"n3\" playOrder=\"3\"><navLabel><text>Green system</text></navLabel>"
        "<content src=\"Text/c1.html#green\"/></navPoint>\n"
        "  </navPoint>\n"
        "  <navPoint id=\"n4\"><navLabel><text>No link</text></navLabel>"
        "<navPoint id=\"n5\"><navLabel><text>Gone too</text></navLabel><content src=\"Text/c2.html\"/></navPoint>"
        "</navPoint>\n"
        "</navPoint>\n"
        "<navPoint id=\"n6\" playOrder=\"4\"><navLabel><text>Electrics</text></navLabel>"
        "<content src=\"../Text/c2.html#elec\"/></navPoint>\n"
        "<navPoint id=\"n7\" playOrder=\"5\"><navLabel><text>Unknown</text></navLabel>"
        "<content src=\"Text/missing.html\"/></navPoint>\n"
        "</navMap>\n</ncx>\n";
    // The ids hyd, green and elec in these chapters are the fragments the NCX points to, so they
    // must change together.
    return {mimetype(),
            {"META-INF/container.xml", containerXML("content.opf")},
            {"content.opf", opf},
            {"nav/toc.ncx", ncx},
            {"cover.png", pixelPNG()},
            {"Text/c1.html", chapter("Systems", "<h1>Systems</h1><h2 id=\"hyd\">Hydraulics</h2>"
                                                "<h3 id=\"green\">Green</h3><p>See <a href=\"c2.html#elec\">"
                                                "electrics</a>.</p>")},
            {"Text/c2.html", chapter("Electrics", "<h1 id=\"elec\">Electrics</h1>")},
            {"Text/notes.html", chapter("Notes", "<p>Notes</p>")}};
}

// Both cover marks are set and lead to the same image; the two functions further down each leave
// one of them out.
EpubEntries epub3Book() { return epub3Entries(true, true); }
// Takes the finished ePub 3 book and rewrites its sound, overlay, package and stylesheet. The new
// clips still end at 12.5 s, so the duration in the package stays right without an edit. The
// recording's length is not checked against them.
EpubEntries recordedBook(std::string recording) {
    // The overlay reads the first chapter from its heading on, in the order
    // of the text, so that playing from the top of the page plays it all.
    const std::string smil =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<smil xmlns=\"http://www.w3.org/ns/SMIL\" xmlns:epub=\"http://www.idpf.org/2007/ops\" version=\"3.0\">\n"
        "<body>\n<seq id=\"s1\" epub:textref=\"../text/chapter%201.xhtml\">\n"
        "  <par id=\"a\"><text src=\"../text/chapter%201.xhtml#h1\"/>"
        "<audio src=\"../audio/ch1.wav\" clipBegin=\"0s\" clipEnd=\"2.5s\"/></par>\n"
        "  <par id=\"b\"><text src=\"../text/chapter%201.xhtml#p1\"/>"
        "<audio src=\"../audio/ch1.wav\" clipBegin=\"2.5s\" clipEnd=\"6s\"/></par>\n"
        "  <par id=\"c\"><text src=\"../text/chapter%201.xhtml#p10\"/>"
        "<audio src=\"../audio/ch1.wav\" clipBegin=\"6s\" clipEnd=\"9.5s\"/></par>\n"
        "  <par id=\"d\"><text src=\"../text/chapter%201.xhtml#slides\"/>"
        "<audio src=\"../audio/ch1.wav\" clipBegin=\"9.5s\" clipEnd=\"12.5s\"/></par>\n"
        "</seq>\n</body>\n</smil>\n";
    EpubEntries entries = epub3Book();
    // Entries are edited in place, so their order holds and mimetype stays first. An entry whose
    // name matches no branch passes through untouched; renaming one in epub3Entries would
    // therefore skip its edit without any error.
    for (auto& entry : entries) {
        // The entry's new name and the href replaced in the package below belong together; with
        // just one of them changed, the manifest would name a file the archive lacks.
        if (entry.name == "OPS/audio/ch1.mp3") {
            entry.name = "OPS/audio/ch1.wav";
            entry.data = recording;
        } else if (entry.name == "OPS/smil/ch1.smil") {
            entry.data = smil;
        } else if (entry.name == "OPS/package.opf") {
            // This must match the manifest line in epub3Package character for character. It spans
            // href and media type so that one replacement changes both. If it is not found, the
            // package silently keeps the mp3 reference.
            const std::string from = "href=\"audio/ch1.mp3\" media-type=\"audio/mpeg\"";
            if (auto at = entry.data.find(from); at != std::string::npos)
                entry.data.replace(at, from.size(), "href=\"audio/ch1.wav\" media-type=\"audio/wav\"");
            // Besides the active class of the fragment read, the class the
            // document carries while the recording plays.
            const std::string active = "<meta property=\"media:active-class\">";
            // Inserts before the existing element. The new text ends in a line break and two
            // spaces, which gives the element pushed down its indent back.
            if (auto at = entry.data.find(active); at != std::string::npos)
                entry.data.insert(at, "<meta property=\"media:playback-active-class\">-epub-media-overlay-playing</meta>\n  ");
        } else if (entry.name == "OPS/style.css") {
            // The class names repeat those in the package's two metas, without which the rules
            // would match nothing. The second rule dims just paragraphs, so the heading keeps full
            // strength while another fragment is read.
            entry.data += ".-epub-media-overlay-active { background: #ffe25d; }\n"
                          ".-epub-media-overlay-playing p:not(.-epub-media-overlay-active) { opacity: 0.8; }\n";
        }
    }
    return entries;
}

// The arguments run meta first, then properties, so this book keeps the meta and drops the
// attribute, and the next one does the reverse.
EpubEntries coverInMetaBook() { return epub3Entries(true, false); }
EpubEntries coverInPropertiesBook() { return epub3Entries(false, true); }

// Writes the chapters first and collects their manifest, spine and contents lines along the way.
// The size asked for covers chapter bodies before compression: 50,000,000 bytes in 200 chapters
// makes 250,000 for each. The same arguments give the same bytes on each run.
EpubEntries largeBook(std::size_t bytes, std::size_t chapters) {
    EpubEntries entries{mimetype(), {"META-INF/container.xml", containerXML("OEBPS/content.opf")}};
    std::string manifest;
    std::string spine;
    std::string navPoints;
    // Guards the division against zero chapters; the loop then does not run, and the book has no
    // chapters at all. The division rounds down, so 1000 bytes over 3 chapters gives 333 each.
    const std::size_t perChapter = chapters ? bytes / chapters : bytes;
    // Text that deflates as real prose does, not to nothing: a simple mixing
    // generator picks words.
    static const char* kWords[] = {"aircraft", "cabin", "door", "slide", "checklist", "crew", "captain", "fuel",
                                   "hydraulic", "oxygen", "mask", "brace", "galley", "passenger", "exit", "lights",
                                   "before", "after", "check", "confirm", "report", "the", "and", "of", "to"};
    // Must not be zero, because shifts and exclusive-ors turn zero into zero again and one word
    // would repeat for ever. It is set once, outside the loop, so the text runs on from chapter to
    // chapter instead of starting over.
    std::uint32_t state = 2463534242u;
    for (std::size_t i = 1; i <= chapters; ++i) {
        const std::string id = "c" + std::to_string(i);
        const std::string href = "text/" + id + ".xhtml";
        std::string body = "<h1 id=\"top\">Chapter " + std::to_string(i) + "</h1>\n";
        // The heading counts towards the size, but the XHTML wrapper does not. The test comes
        // before each paragraph, so a chapter ends at or just past its share. A paragraph has 40
        // words of at most 9 letters plus a space, and 8 bytes of tags and newline, so the excess
        // stays below 408 bytes.
        while (body.size() < perChapter) {
            body += "<p>";
            for (int w = 0; w < 40; ++w) {
                // These three steps rely on 32-bit unsigned arithmetic, where bits shifted off the
                // top are dropped. From the starting value they give 723471715, whose remainder by
                // the 25 words is 15, so the first word is "lights".
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                body += kWords[state % (sizeof(kWords) / sizeof(kWords[0]))];
                body += ' ';
            }
            body += "</p>\n";
        }
        // The entry name carries the OEBPS/ prefix and the manifest href does not, as the href is
        // relative to the package in that folder. Both come from the same variable and so stay in
        // step.
        entries.push_back({"OEBPS/" + href, chapter("Chapter " + std::to_string(i), body)});
        manifest += "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"application/xhtml+xml\"/>\n";
        spine += "<itemref idref=\"" + id + "\"/>\n";
        // The NCX lies beside the package, so the same href works in both without a change.
        navPoints += "<navPoint id=\"n" + std::to_string(i) + "\" playOrder=\"" + std::to_string(i) +
                     "\"><navLabel><text>Chapter " + std::to_string(i) + "</text></navLabel><content src=\"" + href +
                     "\"/></navPoint>\n";
    }
    // Package and contents can be put together only now, when the loop has filled their lists.
    // Their place at the end of the archive does no harm, as entries are found by name through the
    // container file.
    entries.push_back(
        {"OEBPS/content.opf",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
         "unique-identifier=\"id\">\n<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
         "<dc:title>Flight Crew Operating Manual</dc:title><dc:identifier id=\"id\">fcom-large</dc:identifier>"
         "<dc:language>en</dc:language></metadata>\n<manifest>\n"
         "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n" + manifest +
         "</manifest>\n<spine toc=\"ncx\">\n" + spine + "</spine>\n</package>\n"});
    entries.push_back({"OEBPS/toc.ncx", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ncx "
                                        "xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><navMap>\n" +
                                            navPoints + "</navMap></ncx>\n"});
    return entries;
}

// Passes the list on as it is, in its order. A caller with a list of its own must put mimetype
// first, as nothing here checks or sorts it.
base::Result<void> writeEpub(const std::filesystem::path& path, const EpubEntries& entries) {
    return archive::writeArchive(path, entries);
}

} // namespace corvane::fixtures
