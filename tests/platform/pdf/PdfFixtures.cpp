/*
 * Builds PDF files for the tests directly from low-level objects, so that layers, rotation,
 * outlines and even broken outline links can be set precisely. Pages are made first, because
 * outline entries point at page objects; the outline is then linked up and, if asked, bent into a
 * loop, and the document is serialised last. The three layer groups are indirect objects shared by
 * the pages and the catalog, so a reader sees the same group in both places. A separate reader
 * returns the raw page content for checks on the drawing operators.
 */
#include "PdfFixtures.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <fstream>
#include <sstream>

namespace pdftest {

namespace {

QPDFObjectHandle parse(const std::string& text) { return QPDFObjectHandle::parse(text); }

// The group is made indirect so that page resources and the catalog's layer list refer to one
// object rather than to separate copies.
QPDFObjectHandle makeGroup(QPDF& qpdf, const std::string& name) {
    auto group = QPDFObjectHandle::newDictionary();
    group.replaceKey("/Type", QPDFObjectHandle::newName("/OCG"));
    group.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(name));
    return qpdf.makeIndirectObject(group);
}

// Builds one level of the outline under parent, then calls itself for the children. Entries are
// all created before any are linked, since /Next needs an object that comes later in the list.
QPDFObjectHandle outlineItems(QPDF& qpdf, const std::vector<FixtureOutline>& items, QPDFObjectHandle parent,
                              const std::vector<QPDFPageObjectHelper>& pages) {
    std::vector<QPDFObjectHandle> made;
    for (const auto& item : items) {
        auto dict = QPDFObjectHandle::newDictionary();
        dict.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(item.title));
        dict.replaceKey("/Parent", parent);
        auto dest = QPDFObjectHandle::newArray();
        // The destination is built for every entry, even one that won't use it, so pageIndex must
        // be valid throughout; at() throws otherwise.
        dest.appendItem(pages.at(item.pageIndex).getObjectHandle());
        dest.appendItem(QPDFObjectHandle::newName("/Fit"));
        const std::string key = "/" + item.title;
        switch (item.dest) {
        case OutlineDest::Array:
            dict.replaceKey("/Dest", dest);
            break;
        case OutlineDest::GoTo:
            dict.replaceKey("/A", parse("<< /S /GoTo >>"));
            // getKey returns a handle to the same dictionary, so /D lands in the stored action and
            // not in a copy.
            dict.getKey("/A").replaceKey("/D", dest);
            break;
        case OutlineDest::Name: {
            auto root = qpdf.getRoot();
            // The dictionary is created by the first entry that needs it and shared by later ones,
            // nested levels included. Two entries of this kind with the same title share a key,
            // and the later destination wins.
            if (!root.getKey("/Dests").isDictionary()) {
                root.replaceKey("/Dests", qpdf.makeIndirectObject(QPDFObjectHandle::newDictionary()));
            }
            root.getKey("/Dests").replaceKey(key, dest);
            dict.replaceKey("/Dest", QPDFObjectHandle::newName(key));
            break;
        }
        case OutlineDest::NameTree: {
            auto root = qpdf.getRoot();
            if (!root.getKey("/Names").isDictionary()) {
                root.replaceKey("/Names", parse("<< /Dests << /Names [] >> >>"));
            }
            // The tree lists its names in the order the entries come, which
            // must be sorted for a lookup to find them.
            auto names = root.getKey("/Names").getKey("/Dests").getKey("/Names");
            // Children are added after all their parent's siblings: entries "a" and "b" with "a1"
            // under "a" come out as a, b, a1, which is not sorted. Choose nested titles with that
            // order in mind.
            names.appendItem(QPDFObjectHandle::newString(item.title));
            auto wrapped = QPDFObjectHandle::newDictionary();
            // Here the destination is wrapped in a dictionary under /D, while the /Dests case
            // stores the bare array, so both forms get covered.
            wrapped.replaceKey("/D", dest);
            names.appendItem(wrapped);
            dict.replaceKey("/Dest", QPDFObjectHandle::newString(item.title));
            break;
        }
        case OutlineDest::Unknown:
            // The name has no entry in /Dests unless an item titled "Nowhere" adds one, so the
            // lookup finds no target.
            dict.replaceKey("/Dest", QPDFObjectHandle::newName("/Nowhere"));
            break;
        }
        made.push_back(qpdf.makeIndirectObject(dict));
    }
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (i > 0) {
            made[i].replaceKey("/Prev", made[i - 1]);
        }
        if (i + 1 < made.size()) {
            made[i].replaceKey("/Next", made[i + 1]);
        }
        if (!items[i].children.empty()) {
            outlineItems(qpdf, items[i].children, made[i], pages);
        }
    }
    // An empty list leaves the parent without /First, /Last and /Count.
    if (!made.empty()) {
        parent.replaceKey("/First", made.front());
        parent.replaceKey("/Last", made.back());
        parent.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(made.size())));
    }
    return parent;
}

} // namespace

// Writes the file and returns the same bytes, so a test can later compare the file with its first
// state.
std::string makePdf(const std::filesystem::path& path, const std::vector<FixturePage>& pages,
                    const FixtureOptions& options) {
    QPDF qpdf;
    qpdf.emptyPDF();
    QPDFPageDocumentHelper helper(qpdf);
    auto font = qpdf.makeIndirectObject(parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    auto watermarkGroup = makeGroup(qpdf, "Watermark");
    auto backgroundGroup = makeGroup(qpdf, "Background");
    auto bodyGroup = makeGroup(qpdf, "Notes");
    bool anyLayer = false;

    for (const auto& page : pages) {
        std::ostringstream content;
        auto resources = QPDFObjectHandle::newDictionary();
        auto fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        resources.replaceKey("/Font", fonts);
        auto properties = QPDFObjectHandle::newDictionary();
        auto xobjects = QPDFObjectHandle::newDictionary();
        if (page.backgroundXObject) {
            auto form = qpdf.newStream("BT /F1 30 Tf 100 300 Td (BGFORM) Tj ET");
            // replaceDict swaps the whole dictionary, so /Resources and /OC have to be added after
            // it.
            form.replaceDict(parse("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] >>"));
            auto formResources = QPDFObjectHandle::newDictionary();
            formResources.replaceKey("/Font", fonts);
            form.getDict().replaceKey("/Resources", formResources);
            form.getDict().replaceKey("/OC", backgroundGroup);
            xobjects.replaceKey("/Bg", form);
            // Drawn first, so the background lies beneath the body text. The layer is tied to the
            // form through its own /OC key, with no marked section in the page content.
            content << "q /Bg Do Q\n";
            anyLayer = true;
        }
        // The text starts 100 points below the top edge, at y 400 on a page 500 high. It goes into
        // the PDF string unescaped, so unbalanced parentheses or a backslash in page.text would
        // alter the content.
        content << "BT /F1 12 Tf 72 " << (page.height - 100) << " Td (" << page.text << ") Tj ET\n";
        // A layer that must stay: only watermark and background go.
        properties.replaceKey("/MC1", bodyGroup);
        content << "/OC /MC1 BDC BT /F1 10 Tf 72 60 Td (Footnote) Tj ET EMC\n";
        if (page.watermarkLayer) {
            // /MC0 in the content means nothing without this entry, which maps it to the group.
            properties.replaceKey("/MC0", watermarkGroup);
            content << "/OC /MC0 BDC q BT /F1 40 Tf 100 400 Td (WMLAYER) Tj ET Q EMC\n";
            anyLayer = true;
        }
        if (page.watermarkArtifact) {
            // This mark carries its properties inline and belongs to no layer group, so it can
            // only be recognised by its tag and subtype.
            content << "/Artifact << /Type /Pagination /Subtype /Watermark >> BDC BT /F1 40 Tf 100 200 Td "
                       "(WMARTIFACT) Tj ET EMC\n";
        }
        resources.replaceKey("/Properties", properties);
        if (xobjects.getKeys().size() > 0) {
            resources.replaceKey("/XObject", xobjects);
        }
        auto dict = QPDFObjectHandle::newDictionary();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        auto box = QPDFObjectHandle::newArray();
        for (double v : {0.0, 0.0, page.width, page.height}) {
            box.appendItem(QPDFObjectHandle::newReal(v, 2, true));
        }
        dict.replaceKey("/MediaBox", box);
        if (page.rotate) {
            dict.replaceKey("/Rotate", QPDFObjectHandle::newInteger(page.rotate));
        }
        dict.replaceKey("/Resources", resources);
        dict.replaceKey("/Contents", qpdf.newStream(content.str()));
        helper.addPage(QPDFPageObjectHelper(qpdf.makeIndirectObject(dict)), false);
    }
    (void)anyLayer;
    auto ocProperties = QPDFObjectHandle::newDictionary();
    auto groups = QPDFObjectHandle::newArray();
    for (auto& g : {watermarkGroup, backgroundGroup, bodyGroup}) {
        groups.appendItem(g);
    }
    ocProperties.replaceKey("/OCGs", groups);
    auto config = QPDFObjectHandle::newDictionary();
    // The copies are separate arrays that still refer to the same group objects.
    config.replaceKey("/ON", groups.shallowCopy());
    config.replaceKey("/Order", groups.shallowCopy());
    ocProperties.replaceKey("/D", config);
    qpdf.getRoot().replaceKey("/OCProperties", ocProperties);

    auto all = helper.getAllPages();
    if (!options.outline.empty()) {
        auto root = qpdf.makeIndirectObject(parse("<< /Type /Outlines >>"));
        outlineItems(qpdf, options.outline, root, all);
        // The loops are tied on the first entry and its first child. NextIsSelf and
        // ChildListsParent therefore need an outline whose first entry has a child, and
        // SharedChild also needs a second top-level entry.
        auto first = root.getKey("/First");
        auto child = first.getKey("/First");
        switch (options.outlineLoop) {
        case OutlineLoop::None:
            break;
        case OutlineLoop::NextIsSelf:
            // The fall-through gives this case both loops: an endless run of siblings and a child
            // that leads back to its parent.
            first.replaceKey("/Next", first);
            [[fallthrough]];
        case OutlineLoop::ChildListsParent:
            child.replaceKey("/First", first);
            child.replaceKey("/Last", first);
            break;
        case OutlineLoop::SharedChild: {
            auto second = first.getKey("/Next");
            // Two parents now list the same child, so a reader meets it twice although no path
            // returns to its start.
            second.replaceKey("/First", child);
            second.replaceKey("/Last", child);
            break;
        }
        }
        qpdf.getRoot().replaceKey("/Outlines", root);
    }

    QPDFWriter writer(qpdf);
    writer.setOutputMemory();
    // A fixed file ID keeps the output from changing between runs; encrypted files go back to a
    // normal one.
    writer.setStaticID(true);
    if (!options.userPassword.empty()) {
        writer.setStaticID(false);
        writer.setR6EncryptionParameters(options.userPassword.c_str(), "owner-secret", true, true, true, true, true,
                                         true, qpdf_r3p_full, true);
    }
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    std::string bytes(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
    return bytes;
}

// Returns one string per page holding the decoded operators, not the extracted text. A page's
// content streams are joined with nothing between them, and a file that can't be opened without a
// password throws.
std::vector<std::string> pageContents(const std::filesystem::path& path) {
    QPDF qpdf;
    qpdf.processFile(path.string().c_str());
    std::vector<std::string> out;
    for (auto& page : QPDFPageDocumentHelper(qpdf).getAllPages()) {
        std::string text;
        for (auto& stream : page.getPageContents()) {
            auto data = stream.getStreamData();
            text.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
        out.push_back(text);
    }
    return out;
}

} // namespace pdftest
