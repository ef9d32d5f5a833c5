/*
 * Turns an ePub file into a filled book: the archive is unpacked into a folder named after the
 * file, then the container file leads to the package document, and that to manifest, metadata,
 * contents and spine. The order matters, since cover, contents and spine are found by looking up
 * resources the manifest step has stored. Paths written in the book are checked against its folder
 * before a file is opened by them. An unusable manifest item, overlay or contents entry is left
 * out with the rest kept, whereas an unreadable container or package, or an empty spine, fails the
 * parse.
 */
#include "reader/book/QBEpubParser.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "base/FileManager.h"
#include "base/FileUtils.h"
#include "base/URLCharacterSet.h"
#include "base/UUID.h"
#include "base/XMLDocument.h"
#include "base/XMLElement.h"
#include "log/Log.h"
#include "reader/book/QuirebookError.h"
#include "zip/Archive.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "[Quirebook]";

// The element's own text with white space trimmed; none when it has none.
std::optional<std::string> valueOf(const base::XMLElement& element) {
    if (!element) return std::nullopt;
    std::string text;
    // Only the element's direct text and CDATA nodes are joined, so "A <b>B</b>" gives "A" after
    // trimming; text inside child elements does not count.
    for (const base::XMLElement& node : element.childNodes()) {
        if (node.kind() == base::XMLElement::Kind::Text || node.kind() == base::XMLElement::Kind::CData) {
            text += node.stringValue();
        }
    }
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but white space counts as no value, so callers choose their own fallback,
    // mostly empty text.
    if (first == std::string::npos) return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Accepts an empty element and passes emptiness on, so lookups can be nested, as in
// child(child(root, "rootfiles"), "rootfile"), without a test at each level; a missing step shows
// up as an empty result at the end.
base::XMLElement child(const base::XMLElement& element, std::string_view name) {
    return element ? element.firstChildElement(name) : base::XMLElement();
}

std::vector<base::XMLElement> childrenNamed(const base::XMLElement& element, std::string_view name) {
    return element ? element.elementsForName(name) : std::vector<base::XMLElement>();
}

std::vector<base::XMLElement> childrenOf(const base::XMLElement& element) {
    return element ? element.children() : std::vector<base::XMLElement>();
}

std::optional<std::string> attributeOf(const base::XMLElement& element, std::string_view name) {
    return element ? element.attribute(name) : std::nullopt;
}

// Reads an XML file of the book whole, refusing one too large to be a
// book's package, contents or overlay.
base::Result<base::XMLDocument> loadXML(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) {
        return base::FileManager::fileError(ec.value(), path, false, "Reading");
    }
    // The size is tested before the buffer is allocated, so an oversized file costs no memory.
    if (size > QBEpubParser::kMaxXMLFileBytes) {
        return base::Error(base::kCocoaErrorDomain, base::kFileReadUnknownError,
                           "The file is too large to be read: " + path.string());
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return base::FileManager::fileError(ENOENT, path, false, "Reading");
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    // The buffer was sized beforehand; if the file has shrunk since, its tail would still be zero
    // bytes, so a short read is reported as an I/O error and not parsed.
    if (in.gcount() != static_cast<std::streamsize>(size)) {
        return base::FileManager::fileError(EIO, path, false, "Reading");
    }
    return base::XMLDocument::parse(std::string_view(text));
}

// A path of the book relative to its folder, or none when it leaves the
// folder, is absolute or names a remote resource ("http:...").
std::optional<fs::path> confinedRelative(const fs::path& folderInBook, std::string_view decodedHref) {
    // System calls end a path at a NUL character, so a name holding one would open something other
    // than what was checked here.
    if (decodedHref.empty() || decodedHref.find('\0') != std::string_view::npos) return std::nullopt;
    const auto colon = decodedHref.find(':');
    if (colon != std::string_view::npos && decodedHref.find('/') > colon) return std::nullopt;
    const fs::path href(decodedHref);
    // Joining an absolute path with the / operator would discard folderInBook altogether, so such
    // hrefs are turned away before the join.
    if (href.is_absolute() || href.has_root_path()) return std::nullopt;
    // Normalising folds ".." into the folders before it: "OEBPS" with "../images/a.png" gives
    // "images/a.png", which is fine, while "../../x" gives "../x". A ".." that survives therefore
    // means the path climbs out of the book.
    const fs::path joined = (folderInBook / href).lexically_normal();
    if (joined.empty()) return std::nullopt;
    for (const auto& part : joined) {
        if (part == "..") return std::nullopt;
    }
    // "OEBPS" with ".." folds to ".", the book folder itself, which is no file of the book.
    if (joined == ".") return std::nullopt;
    return joined;
}

// "3.0" -> 3.0; anything but digits with one dot gives none.
std::optional<double> versionNumber(const std::string& text) {
    if (text.empty() || text.size() > 32) return std::nullopt;
    bool dot = false;
    for (char c : text) {
        if (c == '.') {
            if (dot) return std::nullopt;
            dot = true;
        } else if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // "3." and ".5" are refused here, and "3.0.1" already at its second dot, so a malformed
    // version leaves the book's version unset.
    if (text.front() == '.' || text.back() == '.') return std::nullopt;
    double value = 0;
    // from_chars ignores the locale, so the dot is the decimal point on systems that write a comma
    // too.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Size and modification time joined as text identify the ePub an unpacked folder came from; unpack
// compares this with the stamp saved in the folder. A change to either makes the book unpack
// again.
std::string stampOf(const fs::path& epub) {
    std::error_code ec;
    const auto size = fs::file_size(epub, ec);
    const auto time = fs::last_write_time(epub, ec);
    std::ostringstream out;
    out << size << ' ' << time.time_since_epoch().count();
    return out.str();
}

// Reads at most 256 bytes, ample for a stamp of two numbers. A missing file gives none, which
// equals no stamp, so a folder without one is not reused.
std::optional<std::string> readSmallFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(256, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

} // namespace

// The working state of one parse. It holds the book by reference and fills it in place, so the
// book must outlive it, and a parse that fails midway leaves in the book what was read until then.
struct QBEpubParser::Impl {
    QBBook& book;
    fs::path bookRoot;       // canonical book folder
    fs::path opfFolder;      // the package document's folder, relative to bookRoot
    // One count for the whole book: overlay elements and contents entries both add to it, so
    // kMaxElements limits their sum and not each file.
    std::size_t elements = 0;

    // The absolute path of a href written in a file of the folder `base`
    // (relative to the book), percent escapes decoded; none outside the book.
    std::optional<fs::path> resolve(const fs::path& base, std::string_view href, bool decode) {
        // Decoding comes before the folder check because an escaped "%2e%2e/" only shows itself as
        // "../" once decoded. Text that cannot be decoded gives none, like a path outside the
        // book.
        std::optional<std::string> decoded = decode ? base::percentDecode(href) : std::string(href);
        if (!decoded) return std::nullopt;
        const auto relative = confinedRelative(base, *decoded);
        if (!relative) return std::nullopt;
        return bookRoot / *relative;
    }

    // Finds the package document through the first rootfile and sets opfResource and opfFolder.
    // parsePackageDocument uses both without checking, so this must have succeeded first.
    base::Result<void> parseContainerFile() {
        auto document = loadXML(bookRoot / "META-INF" / "container.xml");
        if (!document) return document.error();
        const base::XMLElement root = document->rootElement();
        const auto fullPath = attributeOf(child(child(root, "rootfiles"), "rootfile"), "full-path");
        if (!fullPath || fullPath->empty()) return quirebookError(QuirebookError::fullPathEmpty);
        const auto relative = confinedRelative({}, *fullPath);
        // The full path counts from the book's root, not from META-INF, hence the empty folder.
        if (!relative) {
            LOG_WARN("%@ the package document %@ lies outside the book", kTag, *fullPath);
            return quirebookError(QuirebookError::fullPathEmpty);
        }
        auto opf = std::make_shared<QBResource>();
        opf->href = *fullPath;
        opf->mediaType = MediaType::forFileName(*fullPath);
        opf->fullHref = (bookRoot / *relative).string();
        book.opfResource = opf;
        // "OEBPS/content.opf" gives "OEBPS"; a package document at the root gives an empty path.
        // Manifest hrefs are resolved against this folder.
        opfFolder = relative->parent_path();
        return {};
    }

    base::Result<void> parsePackageDocument(std::string& resourcesBasePath) {
        auto document = loadXML(*book.opfResource->fullHref);
        if (!document) return document.error();
        const base::XMLElement package = document->rootElement();
        const auto uniqueIdentifierName = attributeOf(package, "unique-identifier");
        if (const auto version = attributeOf(package, "version")) book.version = versionNumber(*version);

        resourcesBasePath = (bookRoot / opfFolder).lexically_normal().string();
        // With the package document at the root, joining the empty opfFolder leaves a trailing
        // slash, which is cut so that the base path has the same form for either layout.
        if (!resourcesBasePath.empty() && resourcesBasePath.back() == '/') resourcesBasePath.pop_back();
        // The manifest goes first: the cover, the contents and the spine below refer to its items
        // by id, property, type or path and would find nothing in an empty collection.
        for (const base::XMLElement& item : childrenNamed(child(package, "manifest"), "item")) {
            addManifestItem(item);
        }
        book.smils.basePath = resourcesBasePath;
        book.metadata = collectMetadata(childrenOf(child(package, "metadata")));

        // The package attribute holds an id and not the identifier itself:
        // unique-identifier="bookid" points to the dc:identifier element with id "bookid", whose
        // text is the value wanted.
        if (uniqueIdentifierName) {
            if (const auto identifier = book.metadata.findIdentifierById(*uniqueIdentifierName)) {
                book.uniqueIdentifier = identifier->value;
            }
        }
        const auto coverMeta = book.metadata.findMetaByName("cover");
        // The content of the "cover" meta is a manifest id. When there is no such meta, or its id
        // finds no resource, the item with the "cover-image" property is taken.
        if (coverMeta && coverMeta->content) book.coverImage = book.resources.firstWithId(*coverMeta->content);
        if (!book.coverImage) book.coverImage = book.resources.firstWithProperties("cover-image");

        // An NCX is preferred, by media type and then by extension for books that declare it under
        // another type. The navigation document is the last resort; if that is missing too, the
        // contents stay an empty list.
        book.tocResource = book.resources.firstWithMediaType(MediaType::ncx());
        if (!book.tocResource) book.tocResource = book.resources.firstWithDefaultExtension("ncx");
        if (!book.tocResource) book.tocResource = book.resources.firstWithProperties("nav");
        book.tableOfContents = buildTableOfContents();
        std::vector<QBTocReferencePtr> flat;
        for (const QBTocReferencePtr& entry : *book.tableOfContents) {
            flat.push_back(entry);
            flat.insert(flat.end(), entry->children.begin(), entry->children.end());
        }
        book.flatTableOfContents = std::move(flat);

        const base::XMLElement spine = child(package, "spine");
        book.spine = buildSpine(childrenOf(spine));
        // The direction is set after buildSpine, since assigning its result replaces the whole
        // spine and would wipe a direction set earlier.
        if (const auto direction = attributeOf(spine, "page-progression-direction")) {
            book.spine.pageProgressionDirection = direction;
        }
        if (book.spine.spineReferences.empty()) {
            LOG_WARN("%@ the book has no readable chapter", kTag);
            return quirebookError(QuirebookError::errorInOpf);
        }
        return {};
    }

    // Stores one item as a resource, provided it has an href, stays inside the book and has a
    // file. An item left out here cannot be found by the later steps, so spine entries that name
    // it drop out as well.
    void addManifestItem(const base::XMLElement& item) {
        auto resource = std::make_shared<QBResource>();
        resource->id = item.attribute("id");
        resource->properties = item.attribute("properties");
        resource->href = item.attribute("href");
        if (!resource->href) {
            LOG_WARN("%@ a manifest item without href is left out", kTag);
            return;
        }
        const auto path = resolve(opfFolder, *resource->href, true);
        if (!path) {
            LOG_WARN("%@ the manifest item %@ lies outside the book and is left out", kTag, *resource->href);
            return;
        }
        std::error_code ec;
        // symlink_status does not follow a link in the last place of the path, so an item that is
        // itself a symbolic link is left out just like a missing file. The error code needs no
        // test, as a failed query does not report a regular file.
        if (!fs::is_regular_file(fs::symlink_status(*path, ec))) {
            LOG_WARN("%@ the manifest item %@ has no file and is left out", kTag, *resource->href);
            return;
        }
        resource->fullHref = path->string();
        resource->mediaType = MediaType::forName(item.attribute("media-type").value_or(""), *resource->href);
        resource->mediaOverlay = item.attribute("media-overlay");
        // Types are compared whole, so an overlay is loaded only when its declared type is the
        // table's smil entry; a ".smil" extension under another type is not enough.
        if (*resource->mediaType == MediaType::smil()) loadMediaOverlayFile(resource);
        // The key is the href as written, escapes included; a second item with the same href
        // replaces the first.
        book.resources.resources[*resource->href] = resource;
    }

    // An overlay that cannot be read costs the book only that narration: its resource still enters
    // the manifest, but smils gets no entry and overlayFileOfResource returns null for its
    // chapter.
    void loadMediaOverlayFile(const QBResourcePtr& resource) {
        auto document = loadXML(*resource->fullHref);
        if (!document) {
            LOG_WARN("%@ the media overlay %@ is left out: %@", kTag, *resource->href,
                     document.error().debugDescription());
            return;
        }
        // Sources inside the overlay are relative to the overlay's own folder:
        // "OEBPS/smil/c1.smil" gives "OEBPS/smil", so "../audio/a.mp3" there means
        // "OEBPS/audio/a.mp3".
        const fs::path smilFolder = fs::path(*resource->fullHref).lexically_relative(bookRoot).parent_path();
        std::vector<QBSmilElement> data;
        appendSmilElements(childrenOf(child(document->rootElement(), "body")), data, smilFolder, 0);
        book.smils.smils[*resource->href] = QBSmilFile{resource, std::move(data)};
    }

    // Copies the element tree below body in document order, each element with its attributes and
    // children. Beyond kMaxDepth an element is kept without its children, which bounds the
    // recursion.
    void appendSmilElements(const std::vector<base::XMLElement>& elements, std::vector<QBSmilElement>& target,
                            const fs::path& smilFolder, int depth) {
        if (depth >= kMaxDepth) return;
        for (const base::XMLElement& element : elements) {
            // The member is counted, not the parameter of the same name, hence "this". Once over
            // the limit, later calls stop at their first element too.
            if (++this->elements > kMaxElements) return;
            std::map<std::string, std::string> attributes;
            for (auto& [name, value] : element.attributes()) attributes.emplace(name, value);
            const std::string name = element.name();
            // The player opens audio files by these sources: they must stay in the book.
            if (name == "audio" || name == "text") {
                const auto src = attributes.find("src");
                if (src != attributes.end()) {
                    // The fragment is cut off before the check, so "c1.xhtml#p3" is tested as
                    // "c1.xhtml". A source of only "#p3" leaves no file to test and is kept, and
                    // the attribute itself keeps its fragment.
                    const std::string file = src->second.substr(0, src->second.find('#'));
                    if (!file.empty() && !resolve(smilFolder, file, true)) {
                        LOG_WARN("%@ a media-overlay source %@ lies outside the book and is left out", kTag,
                                 src->second);
                        continue;
                    }
                }
            }
            QBSmilElement converted(name, std::move(attributes));
            appendSmilElements(childrenOf(element), converted.children, smilFolder, depth + 1);
            target.push_back(std::move(converted));
        }
    }

    // Gives an empty list when the contents are missing or unreadable, so the book still opens and
    // tableOfContents is still set.
    std::vector<QBTocReferencePtr> buildTableOfContents() {
        std::vector<QBTocReferencePtr> result;
        if (!book.tocResource || !book.tocResource->fullHref) return result;
        auto document = loadXML(*book.tocResource->fullHref);
        if (!document) {
            LOG_WARN("%@ the table of contents cannot be read: %@", kTag, document.error().debugDescription());
            return result;
        }
        const base::XMLElement root = document->rootElement();
        // The file says what it is: an NCX is read as one whatever the
        // manifest calls it.
        const bool ncx = (book.tocResource->mediaType && *book.tocResource->mediaType == MediaType::ncx()) ||
                         MediaType::pathExtension(*book.tocResource->href) == "ncx" || root.name() == "ncx";
        // Links are resolved against the folder of the contents file, which need not be that of
        // the package document.
        const fs::path tocFolder = fs::path(*book.tocResource->fullHref).lexically_relative(bookRoot).parent_path();
        std::vector<base::XMLElement> entries;
        if (ncx) {
            entries = childrenNamed(child(root, "navMap"), "navPoint");
        } else {
            const base::XMLElement body = child(root, "body");
            base::XMLElement nav = tocNav(body);
            if (nav) entries = childrenNamed(child(nav, "ol"), "li");
        }
        for (const base::XMLElement& entry : entries) {
            if (auto made = makeTocEntry(entry, ncx, tocFolder, 0)) result.push_back(std::move(made));
        }
        return result;
    }

    // The navigation document's contents: its "toc" nav when it marks one,
    // else the first nav, looked for depth first.
    base::XMLElement tocNav(const base::XMLElement& body) {
        std::vector<base::XMLElement> navs;
        collectNavs(body, navs, 0);
        for (const base::XMLElement& nav : navs) {
            const auto type = nav.attribute("epub:type");
            // epub:type may list several words; the added spaces make "toc" match as a whole word,
            // so "landmarks toc" is accepted and "toc-brief" is not.
            if (type && (" " + *type + " ").find(" toc ") != std::string::npos) return nav;
        }
        return navs.empty() ? base::XMLElement() : navs.front();
    }

    void collectNavs(const base::XMLElement& element, std::vector<base::XMLElement>& navs, int depth) {
        if (!element || depth >= kMaxDepth) return;
        for (const base::XMLElement& c : element.children()) {
            if (c.name() == "nav") {
                // A nav that is found is not searched further, so the list holds outermost navs in
                // document order.
                navs.push_back(c);
            } else {
                collectNavs(c, navs, depth + 1);
            }
        }
    }

    // Makes one entry and, by recursion, those below it. Null means leave it out, for a missing or
    // outside link or a limit reached, so callers test the result before storing it.
    QBTocReferencePtr makeTocEntry(const base::XMLElement& element, bool ncx, const fs::path& tocFolder,
                                   int depth) {
        if (depth >= kMaxDepth || ++elements > kMaxElements) return nullptr;
        std::string label;
        std::optional<std::string> link;
        if (ncx) {
            label = valueOf(child(child(element, "navLabel"), "text")).value_or("");
            link = attributeOf(child(element, "content"), "src");
        } else {
            const base::XMLElement anchor = child(element, "a");
            label = anchor ? anchor.stringValue() : "";
            const auto first = label.find_first_not_of(" \t\r\n");
            label = first == std::string::npos ? "" : label.substr(first, label.find_last_not_of(" \t\r\n") - first + 1);
            link = attributeOf(anchor, "href");
        }
        if (!link || link->empty()) return nullptr;

        const auto hash = link->find('#');
        // "ch1.xhtml#s2" has its hash at 9 and splits into "ch1.xhtml" and "s2"; without a hash
        // the whole link is the file part and the fragment is empty.
        const std::string hrefPart = link->substr(0, hash);
        std::string fragment = hash == std::string::npos ? "" : link->substr(hash + 1);
        if (const auto end = fragment.find('#'); end != std::string::npos) fragment.resize(end);
        if (hrefPart.empty() && fragment.empty()) return nullptr;

        QBResourcePtr resource;
        // A link of only "#s2" skips the lookup and makes an entry with a fragment but no
        // resource, so users of entries must expect a null resource.
        if (!hrefPart.empty()) {
            const auto path = resolve(tocFolder, hrefPart, true);
            if (!path) {
                LOG_WARN("%@ a contents entry links outside the book and is left out: %@", kTag, *link);
                return nullptr;
            }
            resource = book.resources.firstWithFullHref(path->string());
            if (!resource) {
                std::string key = hrefPart;
                // When no resource has that exact path, the link is tried as a manifest href with
                // its "../" steps removed: "../Text/c1.xhtml" becomes "Text/c1.xhtml". The search
                // restarts after each removal until none is left.
                for (auto at = key.find("../"); at != std::string::npos; at = key.find("../")) key.erase(at, 3);
                resource = book.resources[key];
            }
        }
        auto entry = std::make_shared<QBTocReference>(label, resource, fragment);
        const auto subEntries =
            ncx ? childrenNamed(element, "navPoint") : childrenNamed(child(element, "ol"), "li");
        for (const base::XMLElement& sub : subEntries) {
            if (auto made = makeTocEntry(sub, ncx, tocFolder, depth + 1)) entry->children.push_back(std::move(made));
        }
        return entry;
    }

    // Keeps the reading order of the package. References without an idref or to an item not in the
    // manifest are skipped, and a chapter listed twice appears twice.
    QBSpine buildSpine(const std::vector<base::XMLElement>& elements) {
        QBSpine spine;
        for (const base::XMLElement& element : elements) {
            const auto idref = element.attribute("idref");
            if (!idref) continue;
            const auto linearAttribute = element.attribute("linear");
            // A missing attribute counts as linear; any value but "yes" marks the chapter as not
            // linear but keeps it in the spine.
            const bool linear = !linearAttribute || *linearAttribute == "yes";
            QBResourcePtr resource = book.resources.firstWithId(*idref);
            if (!resource) continue;
            spine.spineReferences.push_back(Spine{linear, std::move(resource)});
        }
        return spine;
    }

    static QBMetadata collectMetadata(const std::vector<base::XMLElement>& elements) {
        QBMetadata metadata;
        const auto author = [](const base::XMLElement& element) {
            return Author{valueOf(element).value_or(""), element.attribute("opf:role").value_or(""),
                          element.attribute("opf:file-as").value_or("")};
        };
        for (const base::XMLElement& element : elements) {
            const std::string name = element.name();
            if (name == "dc:title") {
                metadata.titles.push_back(valueOf(element).value_or(""));
            } else if (name == "dc:identifier") {
                metadata.identifiers.push_back(
                    Identifier{element.attribute("id"), element.attribute("opf:scheme"), valueOf(element)});
            } else if (name == "dc:language") {
                const auto value = valueOf(element);
                // "en" is passed over, so "fr" followed by "en" leaves "fr"; among several other
                // languages the last one wins.
                if (value && *value != "en") metadata.language = *value;
            } else if (name == "dc:creator") {
                metadata.creators.push_back(author(element));
            } else if (name == "dc:contributor") {
                metadata.contributors.push_back(author(element));
            } else if (name == "dc:publisher") {
                metadata.publishers.push_back(valueOf(element).value_or(""));
            } else if (name == "dc:description") {
                metadata.descriptions.push_back(valueOf(element).value_or(""));
            } else if (name == "dc:subject") {
                metadata.subjects.push_back(valueOf(element).value_or(""));
            } else if (name == "dc:rights") {
                metadata.rights.push_back(valueOf(element).value_or(""));
            } else if (name == "dc:date") {
                metadata.dates.push_back(
                    EventDate{valueOf(element).value_or(""), element.attribute("opf:event")});
            } else if (name == "meta") {
                const auto nameAttribute = element.attribute("name");
                const auto property = element.attribute("property");
                const auto id = element.attribute("id");
                if (nameAttribute) {
                    Meta meta;
                    meta.name = nameAttribute;
                    meta.content = element.attribute("content");
                    metadata.metaAttributes.push_back(std::move(meta));
                }
                // A meta with both property and id is stored twice: here with its id, and below
                // with its refines. Lookups by id match the first record, and those by refines,
                // such as mediaOverlayDuration, the second.
                if (property && id) {
                    Meta meta;
                    meta.id = id;
                    meta.property = property;
                    meta.value = valueOf(element);
                    metadata.metaAttributes.push_back(std::move(meta));
                }
                if (property) {
                    Meta meta;
                    meta.property = property;
                    meta.value = valueOf(element);
                    meta.refines = element.attribute("refines");
                    metadata.metaAttributes.push_back(std::move(meta));
                }
            }
        }
        return metadata;
    }
};

// The book is created here once, and parseBookFolder fills and returns that same object, so one
// parser serves one book.
QBEpubParser::QBEpubParser(fs::path documentsFolder)
    : m_documentsFolder(std::move(documentsFolder)), m_book(std::make_shared<QBBook>()) {}

QBEpubParser::~QBEpubParser() = default;

// Extracts into a hidden folder beside the target and renames it into place when complete, so a
// folder under the book's own name is not a half-written one. A matching stamp skips the work.
base::Result<fs::path> QBEpubParser::unpack(const fs::path& epub, const fs::path& base, const std::string& bookName,
                                            bool removeEpub) {
    const fs::path bookBasePath = base / bookName;
    const std::string stamp = stampOf(epub);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(bookBasePath, ec)) &&
        readSmallFile(bookBasePath / kStampFileName) == stamp) {
        return bookBasePath;
    }

    // Folders of unpacks that never finished (the app was killed) go first.
    const std::string partialPrefix = "." + bookName + ".unpacking-";
    const std::string oldPrefix = "." + bookName + ".replaced-";
    for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(partialPrefix) || name.starts_with(oldPrefix)) fs::remove_all(it->path(), ec);
    }
    // Clearing leftovers is best effort; a failure there must not be mistaken for one of the steps
    // below.
    ec.clear();

    const std::string unique = base::UUID::random().uuidString();
    const fs::path partial = base / (partialPrefix + unique);
    if (auto extracted = archive::extractArchive(epub, partial); !extracted) {
        LOG_WARN("%@ %@ cannot be unpacked: %@", kTag, bookName, extracted.error().debugDescription());
        fs::remove_all(partial, ec);
        return quirebookError(QuirebookError::errorInContainer).setUnderlyingError(extracted.error());
    }
    // The stamp is written after extraction has succeeded, so its presence means the files are all
    // there.
    if (auto written = base::FileManager::writeAtomically(partial / kStampFileName, stamp); !written) {
        fs::remove_all(partial, ec);
        return written.error();
    }
    const fs::path replaced = base / (oldPrefix + unique);
    if (fs::exists(fs::symlink_status(bookBasePath, ec))) {
        // A rename cannot replace a folder that has content, so the old one is moved aside first
        // and deleted once the new one stands in its place.
        fs::rename(bookBasePath, replaced, ec);
        if (ec) {
            fs::remove_all(partial, ec);
            return base::FileManager::fileError(ec.value(), bookBasePath, true, "Replacing");
        }
    }
    fs::rename(partial, bookBasePath, ec);
    if (ec) {
        // The code is saved first because remove_all overwrites ec with its own outcome.
        const int error = ec.value();
        fs::remove_all(partial, ec);
        return base::FileManager::fileError(error, bookBasePath, true, "Unpacking");
    }
    fs::remove_all(replaced, ec);
    // Only a complete book folder lets the ePub go.
    if (removeEpub) fs::remove(epub, ec);
    return bookBasePath;
}

base::Result<std::shared_ptr<QBBook>> QBEpubParser::parseBook(const std::string& epubPath, bool removeEpub,
                                                              const std::optional<std::string>& unzipPath) {
    const fs::path epub(epubPath);
    const std::string bookName = epub.filename().string();
    std::error_code ec;
    const fs::path base = unzipPath && fs::is_directory(*unzipPath, ec) ? fs::path(*unzipPath) : m_documentsFolder;
    // The file name becomes a folder name under base, so it must be a plain one; this is settled
    // before unpack creates or deletes anything there.
    if (!base::FileUtils::isPlainFileName(bookName) || !fs::is_regular_file(epub, ec)) {
        return quirebookError(QuirebookError::bookNotAvailable);
    }
    auto folder = unpack(epub, base, bookName, removeEpub);
    if (!folder) return folder.error();
    return parseBookFolder(*folder);
}

base::Result<std::shared_ptr<QBBook>> QBEpubParser::parseBookFolder(const fs::path& bookBasePath) {
    std::error_code ec;
    // The root is made canonical since resource paths are built from it and later made relative to
    // it again by text comparison alone.
    const fs::path root = fs::weakly_canonical(bookBasePath, ec);
    if (ec || !fs::is_directory(root, ec)) return quirebookError(QuirebookError::bookNotAvailable);
    Impl impl{*m_book, root, {}};
    m_book->name = bookBasePath.filename().string();
    // The container step must come first: it supplies the package document's path and folder.
    if (auto parsed = impl.parseContainerFile(); !parsed) return parsed.error();
    if (auto parsed = impl.parsePackageDocument(m_resourcesBasePath); !parsed) return parsed.error();
    return m_book;
}

base::Result<std::string> QBEpubParser::loadCoverImagePath(const std::string& epubPath,
                                                           const std::optional<std::string>& unzipPath) {
    // Runs a full parse and keeps the ePub. The cover is read from m_book, the object parseBook
    // fills, and a failure of any kind is reported as a cover that is not available.
    auto parsed = parseBook(epubPath, false, unzipPath);
    if (!parsed || !m_book->coverImage || !m_book->coverImage->fullHref) {
        return quirebookError(QuirebookError::coverNotAvailable);
    }
    return *m_book->coverImage->fullHref;
}

} // namespace corvane
