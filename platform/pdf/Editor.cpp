/*
 * Edits PDF files through qpdf: writes and reads text notes and highlights, strips matching
 * layers, and joins documents into a new one. Adding annotations and removing layers change the
 * opened document in memory and write it only as the last step, so an earlier error leaves the
 * target alone. Layer removal runs page and form content through a token filter; LayerRemoval
 * finds the hidden names, LayerFilter cuts their tokens, and the layer lists are trimmed
 * afterwards. Joining wraps source pages as form XObjects on new pages and keeps the sources alive
 * until the write. Exceptions thrown while a document is processed are turned into error results
 * or, when joining, into skipped sources.
 */
#include "pdf/Editor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "base/AsciiCase.h"
#include "pdf/PdfError.h"
#include "pdf/QpdfSupport.h"

namespace pdf {

namespace {

// Used in the catch blocks, so that the exception's own text survives as the failure reason beside
// the general message.
base::Error damaged(const std::filesystem::path& path, const std::exception& e) {
    return pdfError(kPDFDamagedError, "The PDF document cannot be read", path.string()).setFailureReason(e.what());
}

// NaN and infinity have no form as PDF numbers, so they must be stopped before `numbers` writes
// them. A width or height of zero passes, a negative one does not.
bool finite(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           r.width >= 0 && r.height >= 0;
}

// Writes at most four decimals and trims trailing zeros, so 612.0 becomes 612 and 0.123456 becomes
// 0.1235.
QPDFObjectHandle numbers(std::initializer_list<double> values) {
    auto array = QPDFObjectHandle::newArray();
    for (double v : values) {
        array.appendItem(QPDFObjectHandle::newReal(v, 4, true));
    }
    return array;
}

} // namespace

// One bad annotation fails the whole call: those before it were added only in memory and are lost
// with the document. An empty list still writes the source out to the target.
base::Result<void> Editor::addAnnotations(const std::filesystem::path& source, const std::filesystem::path& target,
                                          const std::vector<Annotation>& annotations, const std::string& password) {
    auto qpdf = detail::openQPDF(source, password);
    if (!qpdf) {
        return qpdf.error();
    }
    try {
        auto pages = QPDFPageDocumentHelper(**qpdf).getAllPages();
        for (const auto& annotation : annotations) {
            if (annotation.pageIndex < 0 || static_cast<std::size_t>(annotation.pageIndex) >= pages.size()) {
                return pdfError(kPDFPageRangeError, "An annotation is on a page outside the document", source.string());
            }
            if (!finite(annotation.rect)) {
                return pdfError(kPDFInvalidArgumentError, "An annotation has no usable rectangle");
            }
            QPDFObjectHandle page = pages[annotation.pageIndex].getObjectHandle();
            QPDFObjectHandle annots = page.getKey("/Annots");
            // A missing key reads as a null object, so this covers pages without annotations as
            // well as a value of the wrong type, which is replaced.
            if (!annots.isArray()) {
                annots = QPDFObjectHandle::newArray();
                // The handle and the page share one array, so the items appended further down show
                // up in the page without setting the key again.
                page.replaceKey("/Annots", annots);
            }
            // Counts what the page already had together with what this call has added. With 4999
            // present, one more annotation fits and a second one for that page fails the call.
            if (static_cast<std::size_t>(annots.getArrayNItems()) >= kMaxAnnotationsPerPage) {
                return pdfError(kPDFInvalidArgumentError, "The page holds too many annotations", source.string());
            }
            const Rect& r = annotation.rect;
            auto dict = QPDFObjectHandle::newDictionary();
            dict.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
            dict.replaceKey("/Subtype", QPDFObjectHandle::newName(
                                            annotation.kind == Annotation::Kind::Text ? "/Text" : "/Highlight"));
            // Rect holds a corner and a size, while PDF wants two opposite corners: x 10, y 20,
            // width 100, height 12 becomes [10 20 110 32].
            dict.replaceKey("/Rect", numbers({r.x, r.y, r.x + r.width, r.y + r.height}));
            dict.replaceKey("/F", QPDFObjectHandle::newInteger(4)); // printed
            dict.replaceKey("/P", page);
            dict.replaceKey("/C", numbers({annotation.color.red, annotation.color.green, annotation.color.blue}));
            if (!annotation.contents.empty()) {
                dict.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(annotation.contents));
            }
            if (!annotation.author.empty()) {
                dict.replaceKey("/T", QPDFObjectHandle::newUnicodeString(annotation.author));
            }
            if (annotation.kind == Annotation::Kind::Highlight) {
                const double x1 = r.x, x2 = r.x + r.width, y1 = r.y, y2 = r.y + r.height;
                // The corners go upper left, upper right, lower left, lower right, with y growing
                // upward. The rectangle [10 20 110 32] gives 10 32 110 32 10 20 110 20. Going
                // round the outline instead would make common readers draw a crossed shape.
                dict.replaceKey("/QuadPoints", numbers({x1, y2, x2, y2, x1, y1, x2, y1}));
            }
            // The annotation becomes an object of its own and the array holds a reference to it.
            annots.appendItem((*qpdf)->makeIndirectObject(dict));
        }
    } catch (const std::exception& e) {
        return damaged(source, e);
    }
    return detail::writeQPDFAtomically(**qpdf, target);
}

// Gives all or nothing: an exception on a late page discards what was collected from the earlier
// ones.
base::Result<std::vector<Annotation>> Editor::annotations(const std::filesystem::path& path,
                                                          const std::string& password) {
    auto qpdf = detail::openQPDF(path, password);
    if (!qpdf) {
        return qpdf.error();
    }
    std::vector<Annotation> result;
    try {
        auto pages = QPDFPageDocumentHelper(**qpdf).getAllPages();
        for (std::size_t index = 0; index < pages.size(); ++index) {
            for (auto& helper : pages[index].getAnnotations()) {
                const std::string subtype = helper.getSubtype();
                if (subtype != "/Text" && subtype != "/Highlight") {
                    continue;
                }
                Annotation annotation;
                annotation.kind = subtype == "/Text" ? Annotation::Kind::Text : Annotation::Kind::Highlight;
                annotation.pageIndex = static_cast<int>(index);
                auto rect = helper.getRect();
                // The reverse of the conversion in addAnnotations: corners 10 20 110 32 become x
                // 10, y 20, width 100, height 12.
                annotation.rect = Rect{rect.llx, rect.lly, rect.urx - rect.llx, rect.ury - rect.lly};
                QPDFObjectHandle dict = helper.getObjectHandle();
                if (auto contents = dict.getKey("/Contents"); contents.isString()) {
                    annotation.contents = contents.getUTF8Value();
                }
                if (auto author = dict.getKey("/T"); author.isString()) {
                    annotation.author = author.getUTF8Value();
                }
                // Only three-component arrays are taken as red, green and blue. PDF also allows
                // none, one (grey) or four (CMYK); those leave the default colour of Annotation in
                // place.
                if (auto color = dict.getKey("/C"); color.isArray() && color.getArrayNItems() == 3) {
                    auto component = [&](int i) {
                        auto item = color.getArrayItem(i);
                        // A component that is not a number counts as 0, so one bad item does not
                        // lose the annotation.
                        return item.isNumber() ? item.getNumericValue() : 0.0;
                    };
                    annotation.color = Color{component(0), component(1), component(2)};
                }
                result.push_back(std::move(annotation));
            }
        }
    } catch (const std::exception& e) {
        return damaged(path, e);
    }
    return result;
}

namespace {

// Drops marked-content sections that a predicate marks as hidden (with
// everything nested in them), and the drawing of hidden XObjects. Operands
// are held until their operator shows whether they are kept.
class LayerFilter : public QPDFObjectHandle::TokenFilter {
public:
    using Operands = std::vector<QPDFTokenizer::Token>;
    LayerFilter(std::function<bool(const Operands&)> hiddenSection, std::set<std::string> hiddenXObjects)
        : m_hiddenSection(std::move(hiddenSection)), m_hiddenXObjects(std::move(hiddenXObjects)) {}

    // Counts outermost hidden sections and hidden Do operators; whatever is nested in a dropped
    // section adds nothing.
    int removed() const { return m_removed; }

    // In a content stream operands come before their operator, so anything that is not a word,
    // white space included, waits in m_pending until the next word decides its fate. While a
    // section is being skipped nothing is held, and m_pending stays empty.
    void handleToken(const QPDFTokenizer::Token& token) override {
        if (token.getType() != QPDFTokenizer::tt_word) {
            if (m_skipDepth == 0) {
                m_pending.push_back(token);
            }
            return;
        }
        const std::string& op = token.getValue();
        if (m_skipDepth > 0) {
            // Nested sections are counted whether hidden or not, so that the right EMC ends the
            // skip. For a hidden BDC holding a BMC and its EMC the depth runs 1, 2, 1, 0. The
            // closing EMC is dropped too, as its BDC was never written.
            if (op == "BDC" || op == "BMC") {
                ++m_skipDepth;
            } else if (op == "EMC") {
                --m_skipDepth;
            }
            return;
        }
        // BMC is not tested because it carries only a tag and no properties. Clearing the pending
        // tokens removes the tag and property operands along with the operator.
        if (op == "BDC" && m_hiddenSection(m_pending)) {
            m_skipDepth = 1;
            ++m_removed;
            m_pending.clear();
            return;
        }
        if (op == "Do") {
            auto name = lastOperand();
            // Token values and resource keys both include the leading slash, so they compare
            // directly.
            if (name && m_hiddenXObjects.count(*name)) {
                ++m_removed;
                m_pending.clear();
                return;
            }
        }
        flush();
        writeToken(token);
    }

    // Operands after the last operator would otherwise be lost, since only a word triggers a
    // flush.
    void handleEOF() override {
        if (m_skipDepth == 0) {
            flush();
        }
    }

private:
    // Walks back over white space and comments to the nearest real token. If that is not a name,
    // the Do is malformed and gets passed through unchanged.
    std::optional<std::string> lastOperand() const {
        for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
            if (it->getType() == QPDFTokenizer::tt_space || it->getType() == QPDFTokenizer::tt_comment) {
                continue;
            }
            if (it->getType() == QPDFTokenizer::tt_name) {
                return it->getValue();
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    void flush() {
        for (const auto& t : m_pending) {
            writeToken(t);
        }
        m_pending.clear();
    }

    std::function<bool(const Operands&)> m_hiddenSection;
    std::set<std::string> m_hiddenXObjects;
    Operands m_pending;
    int m_skipDepth = 0;
    int m_removed = 0;
};

// State of one removal over one document. It is filled by position in removeLayers, so the order
// of the fields matters.
struct LayerRemoval {
    QPDF& qpdf;
    std::vector<std::string> words;
    std::set<QPDFObjGen> hiddenGroups;
    int removed = 0;

    bool nameMatches(const std::string& name) const {
        const std::string low = base::asciiLowercase(name);
        // A word matches anywhere in the name: "watermark" hits "Old Watermark 2". Empty words are
        // passed over because an empty string is found in every name, which would hide all layers.
        return std::any_of(words.begin(), words.end(),
                           [&](const std::string& w) { return !w.empty() && low.find(base::asciiLowercase(w)) != std::string::npos; });
    }

    // An optional content group or membership dictionary naming a hidden layer.
    bool hiddenContent(QPDFObjectHandle oc, int depth = 0) {
        // A membership dictionary can refer back to itself, so the depth limit is what ends the
        // recursion.
        if (depth > Editor::kMaxNesting || !oc.isDictionary()) {
            return false;
        }
        auto type = oc.getKey("/Type");
        if (type.isNameAndEquals("/OCG")) {
            auto name = oc.getKey("/Name");
            bool hidden = name.isString() && nameMatches(name.getUTF8Value());
            // Besides answering, the call records the group's object id for dropGroups. A group
            // stored directly has no id to compare, so it is reported hidden but not recorded.
            if (hidden && oc.isIndirect()) {
                hiddenGroups.insert(oc.getObjGen());
            }
            return hidden;
        }
        if (type.isNameAndEquals("/OCMD")) {
            auto groups = oc.getKey("/OCGs");
            if (groups.isDictionary()) {
                return hiddenContent(groups, depth + 1);
            }
            if (groups.isArray()) {
                // One matching group is enough to hide content that belongs to several. The loop
                // stops there, so later groups of the array are not recorded here; dropGroups
                // checks the document's full list itself.
                for (auto& group : groups.aitems()) {
                    if (hiddenContent(group, depth + 1)) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

    // Filters the content of a page or form XObject; answers the new content
    // when something was removed.
    std::shared_ptr<Buffer> filter(QPDFPageObjectHelper& holder, QPDFObjectHandle resources) {
        // Resource names hold only within one page or form: /MC0 may mean another layer on the
        // next page. Both sets are therefore built anew for each holder.
        std::set<std::string> hiddenProperties;
        std::set<std::string> hiddenXObjects;
        if (resources.isDictionary()) {
            if (auto properties = resources.getKey("/Properties"); properties.isDictionary()) {
                for (auto& [key, value] : properties.ditems()) {
                    if (hiddenContent(value)) {
                        hiddenProperties.insert(key);
                    }
                }
            }
            if (auto xobjects = resources.getKey("/XObject"); xobjects.isDictionary()) {
                for (auto& [key, value] : xobjects.ditems()) {
                    if (value.isStream() && hiddenContent(value.getDict().getKey("/OC"))) {
                        hiddenXObjects.insert(key);
                    }
                }
            }
        }
        auto hiddenSection = [&](const LayerFilter::Operands& operands) {
            // This local hides the member of the same name; nameMatches still searches for the
            // member's words.
            std::vector<const QPDFTokenizer::Token*> words;
            for (const auto& t : operands) {
                if (t.getType() != QPDFTokenizer::tt_space && t.getType() != QPDFTokenizer::tt_comment) {
                    words.push_back(&t);
                }
            }
            if (words.size() < 2 || words[0]->getType() != QPDFTokenizer::tt_name) {
                return false;
            }
            const std::string& tag = words[0]->getValue();
            if (tag == "/OC") {
                // The second operand is a key into /Properties, so /OC /MC0 BDC is hidden when
                // /MC0 was found to name a hidden layer.
                return words[1]->getType() == QPDFTokenizer::tt_name && hiddenProperties.count(words[1]->getValue()) > 0;
            }
            if (tag == "/Artifact") {
                // An inline property list such as << /Type /Pagination /Subtype /Watermark >>.
                for (std::size_t i = 1; i < words.size(); ++i) {
                    if (words[i]->getType() == QPDFTokenizer::tt_name && nameMatches(words[i]->getValue().substr(1))) {
                        return true;
                    }
                }
            }
            return false;
        };
        LayerFilter layerFilter(hiddenSection, hiddenXObjects);
        Pl_Buffer buffer("layers");
        // Sends the filtered content into the buffer and leaves the holder as it is; the caller
        // decides whether to store the result.
        holder.filterContents(&layerFilter, &buffer);
        // Null tells the caller to keep the old content, so untouched pages and forms retain their
        // original streams.
        if (layerFilter.removed() == 0) {
            return nullptr;
        }
        removed += layerFilter.removed();
        return buffer.getBufferSharedPointer();
    }

    void run() {
        for (auto& page : QPDFPageDocumentHelper(qpdf).getAllPages()) {
            // Resources may be inherited from a parent in the page tree, which getAttribute
            // follows and a plain key lookup would not.
            if (auto content = filter(page, page.getAttribute("/Resources", false))) {
                // A new stream is set rather than the old one changed: /Contents may be an array,
                // and its streams may be shared with other pages.
                page.getObjectHandle().replaceKey("/Contents", QPDFObjectHandle::newStream(&qpdf, content));
            }
            // Goes through nested forms as well. A form used by several pages is changed in place,
            // so a later visit finds its hidden parts gone and does not count them twice.
            page.forEachFormXObject(true, [&](QPDFObjectHandle& form, QPDFObjectHandle&, std::string const&) {
                QPDFPageObjectHelper holder(form);
                if (auto content = filter(holder, form.getDict().getKey("/Resources"))) {
                    // The buffer holds decoded bytes, so the old filter and its parameters are
                    // cleared; left in place, they would make readers decode plain content.
                    form.replaceStreamData(content, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
                }
            });
        }
        dropGroups();
    }

    // Builds a copy without the recorded groups and follows nested arrays, as /Order is a tree.
    // With 6 0 R hidden, [5 0 R [6 0 R 7 0 R]] becomes [5 0 R [7 0 R]]. Arrays beyond the nesting
    // limit are kept as they are.
    QPDFObjectHandle withoutHidden(QPDFObjectHandle array, int depth) {
        auto result = QPDFObjectHandle::newArray();
        for (auto& item : array.aitems()) {
            if (item.isIndirect() && hiddenGroups.count(item.getObjGen())) {
                continue;
            }
            if (item.isArray() && depth < Editor::kMaxNesting) {
                result.appendItem(withoutHidden(item, depth + 1));
            } else {
                result.appendItem(item);
            }
        }
        return result;
    }

    // The removed layers leave the document's list of layers too.
    void dropGroups() {
        auto properties = qpdf.getRoot().getKey("/OCProperties");
        if (!properties.isDictionary()) {
            return;
        }
        if (auto groups = properties.getKey("/OCGs"); groups.isArray()) {
            for (auto& group : groups.aitems()) {
                // Called for its side effect: it records matching layers that no page or form led
                // to.
                hiddenContent(group);
            }
            if (hiddenGroups.empty()) {
                return;
            }
            properties.replaceKey("/OCGs", withoutHidden(groups, 0));
        }
        if (auto config = properties.getKey("/D"); config.isDictionary()) {
            // These lists refer to the same groups, so a removed layer must leave them too or a
            // reader could still show its entry.
            for (const char* key : {"/ON", "/OFF", "/Order"}) {
                if (auto list = config.getKey(key); list.isArray()) {
                    config.replaceKey(key, withoutHidden(list, 0));
                }
            }
        }
    }
};

} // namespace

base::Result<int> Editor::removeLayers(const std::filesystem::path& source, const std::filesystem::path& target,
                                       const std::vector<std::string>& words, const std::string& password) {
    auto qpdf = detail::openQPDF(source, password);
    if (!qpdf) {
        return qpdf.error();
    }
    LayerRemoval removal{**qpdf, words, {}, 0};
    try {
        removal.run();
    } catch (const std::exception& e) {
        return damaged(source, e);
    }
    // Only removed content counts. If a layer's name matches but nothing drawn belongs to it, the
    // trimmed layer lists are discarded with the document and no target is written.
    if (removal.removed == 0) {
        return 0;
    }
    if (auto written = detail::writeQPDFAtomically(**qpdf, target); !written) {
        return written.error();
    }
    return removal.removed;
}

base::Result<Editor::JoinResult> Editor::joinPages(const std::vector<std::filesystem::path>& sources,
                                                   const std::filesystem::path& target) {
    JoinResult result;
    QPDF out;
    out.setSuppressWarnings(true);
    out.emptyPDF();
    // The sources stay open until the joined file is written: qpdf copies
    // their streams only then.
    std::vector<std::shared_ptr<QPDF>> open;
    try {
        QPDFPageDocumentHelper outPages(out);
        for (const auto& source : sources) {
            auto qpdf = detail::openQPDF(source, {});
            if (!qpdf) {
                // A source that does not open is noted and the join goes on with the next one.
                result.skipped.push_back(source);
                continue;
            }
            // Pages are collected first and added only once the whole source has been read. If its
            // third page throws, the first two are not added either, and the source counts as
            // skipped.
            std::vector<QPDFObjectHandle> made;
            try {
                for (auto& page : QPDFPageDocumentHelper(**qpdf).getAllPages()) {
                    auto box = page.getMediaBox(false);
                    // Only this page is left out; the source is not listed as skipped for it.
                    if (!box.isRectangle()) {
                        continue;
                    }
                    auto r = box.getArrayAsRectangle();
                    // The corners may be stored in either order: [612 792 0 0] gives the origin 0,
                    // 0 and the size 612 by 792.
                    const double x0 = std::min(r.llx, r.urx), y0 = std::min(r.lly, r.ury);
                    const double w = std::abs(r.urx - r.llx), h = std::abs(r.ury - r.lly);
                    auto rotate = page.getAttribute("/Rotate", false);
                    // The remainder is taken before narrowing to int, so a huge value cannot
                    // overflow. It keeps its sign, which the next step corrects: -90 becomes 270,
                    // 450 becomes 90, and 45 becomes 0.
                    int angle = rotate.isInteger() ? static_cast<int>(rotate.getIntValue() % 360) : 0;
                    // Readers take only quarter turns and ignore anything else.
                    angle = angle % 90 == 0 ? (angle + 360) % 360 : 0;

                    // With false, qpdf leaves the page's rotation out of the form; the matrix
                    // below applies it, and having both would turn the page twice.
                    QPDFObjectHandle form = out.copyForeignObject(page.getFormXObjectForPage(false));
                    // Centre of the source box to the centre of the new page,
                    // turned back by the page's rotation.
                    const double radians = -angle * M_PI / 180.0;
                    // PDF's y axis points up, so the negative angle turns clockwise, the direction
                    // of /Rotate. For 90 degrees a, b, c, d are 0, -1, 1, 0.
                    const double a = std::cos(radians), b = std::sin(radians), c = -b, d = a;
                    // Moves the source centre to the origin, turns it, then moves it to the new
                    // centre. For 612 by 792 at origin 0, 0 and 90 degrees, tx is 306 - 396 = -90
                    // and ty is 396 + 306 = 702, so the centre 306, 396 maps to itself.
                    const double tx = w / 2 + a * (-w / 2 - x0) + c * (-h / 2 - y0);
                    const double ty = h / 2 + b * (-w / 2 - x0) + d * (-h / 2 - y0);
                    char content[256];
                    std::snprintf(content, sizeof content, "q %.6f %.6f %.6f %.6f %.4f %.4f cm /Fx0 Do Q\n", a, b, c,
                                  d, tx, ty);

                    auto xobjects = QPDFObjectHandle::newDictionary();
                    // The key must be the name that the content stream draws with Do.
                    xobjects.replaceKey("/Fx0", form);
                    auto resources = QPDFObjectHandle::newDictionary();
                    resources.replaceKey("/XObject", xobjects);
                    auto newPage = QPDFObjectHandle::newDictionary();
                    newPage.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
                    // The new box starts at 0, 0 whatever the source's origin was, and keeps width
                    // and height unswapped for quarter turns. No /Rotate is set, since the matrix
                    // already contains the turn.
                    newPage.replaceKey("/MediaBox", numbers({0, 0, w, h}));
                    newPage.replaceKey("/Resources", resources);
                    newPage.replaceKey("/Contents", QPDFObjectHandle::newStream(&out, std::string(content)));
                    made.push_back(out.makeIndirectObject(newPage));
                }
            } catch (const std::exception&) {
                result.skipped.push_back(source);
                continue;
            }
            for (auto& page : made) {
                // False appends at the end, which keeps the order of the sources and of their
                // pages.
                outPages.addPage(QPDFPageObjectHelper(page), false);
                ++result.pageCount;
            }
            open.push_back(*qpdf);
        }
    } catch (const std::exception& e) {
        // Reached by failures outside the reading of a single source, such as adding a page, so
        // the error names the target.
        return pdfError(kPDFWriteError, "The PDF documents could not be joined", target.string())
            .setFailureReason(e.what());
    }
    if (result.pageCount == 0) {
        return pdfError(kPDFWriteError, "None of the PDF documents to join has a readable page", target.string());
    }
    // Stream data is fetched from the sources during this call, so `open` must still hold them
    // here.
    if (auto written = detail::writeQPDFAtomically(out, target); !written) {
        return written.error();
    }
    return result;
}

} // namespace pdf
