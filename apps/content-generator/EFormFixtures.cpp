/*
 * Writes three zipped e-form definitions for use as sample content: a short form, one with a
 * picture and a PDF attached, and a large one with thousands of fields and a big binary. Each
 * archive holds a template.xml made by formXML and the style sheet that its processing instruction
 * names, made by styleSheet from the form's labels. writeEFormDefinitions stores them one after
 * another and returns a list of what it wrote, or the first error. The contents are fixed, down to
 * the noise, so a rerun packs the same bytes.
 */
#include "EFormFixtures.h"

#include <random>
#include <utility>
#include <sstream>

#include "zip/Archive.h"

namespace fs = std::filesystem;

namespace corvane::fixtures {

namespace {

// The words the crew reads beside each field, by the element it fills.
using Labels = std::vector<std::pair<std::string, std::string>>;

// A style sheet that renders every leaf element of the form as a labelled
// text field named by the element's name: the app writes a submitted field
// into every element of "template.xml" of that name, as the operator's
// forms expect. Each field is labelled by `labels` (the element's name where
// it has none), a leg's fields with the leg's number before. As on an
// operator's form, each caption stands above its field and the fields stand
// apart; the colours are the app's theme's (corvane.css).
std::string styleSheet(const std::string& title, const Labels& labels) {
    // Builds one xsl:when for each label, and the element's own name as the fallback. XSLT wants
    // at least one xsl:when in a choose, so labels must not be empty. Title and labels go into the
    // sheet raw and so must hold no markup characters.
    std::string choose = "<xsl:choose>";
    for (const auto& [element, label] : labels)
        choose += "<xsl:when test=\"local-name()='" + element + "'\">" + label + "</xsl:when>";
    choose += "<xsl:otherwise><xsl:value-of select=\"local-name()\"/></xsl:otherwise></xsl:choose>";
    // The loop selects each element without child elements, at any depth, and makes one input from
    // it. An input's value is the element's text, so a photo or checklist element, which has only
    // an href, gives an empty field. Legs are numbered from 0 in the XML and from 1 on the page:
    // the field "from" of the leg with n="0" is captioned "Leg 1: From".
    return R"XSL(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>
  <xsl:template match="/">
    <html lang="en"><head><meta charset="utf-8"/><title>)XSL" +
           title + R"XSL(</title>
      <link rel="stylesheet" href="corvane.css"/>
      <style>
        body { margin: 0; padding: 16px 20px 32px; font: 16px/1.4 system-ui, sans-serif; }
        h1 { margin: 0 0 20px; font-size: 1.4rem; }
        form { display: flex; flex-direction: column; gap: 16px; max-width: 32rem; }
        .field { display: flex; flex-direction: column; gap: 6px; }
        .caption { font-weight: 600; }
        .field input { box-sizing: border-box; width: 100%; min-height: 36px; padding: 6px 10px; font: inherit;
          border: 1px solid #8e8e93; border-radius: 6px; }
      </style>
      <script src="corvane_Handler.js"></script><script src="corvane.js"></script></head>
    <body><h1>)XSL" + title + R"XSL(</h1><form id="eform">
      <xsl:for-each select="//*[not(*)]">
        <label class="field"><span class="caption"><xsl:if test="parent::leg">Leg <xsl:value-of select="../@n + 1"/>: </xsl:if>)XSL" +
           choose + R"XSL(</span>
          <input type="text">
            <xsl:attribute name="name"><xsl:value-of select="name()"/></xsl:attribute>
            <xsl:attribute name="value"><xsl:value-of select="."/></xsl:attribute>
          </input>
        </label>
      </xsl:for-each>
    </form></body></html>
  </xsl:template>
</xsl:stylesheet>
)XSL";
}

// The style sheet's name must be that of an entry in the same archive, as the href is relative.
// The body goes in as it is, so it has to be well-formed XML and end with a line break.
std::string formXML(const std::string& styleSheetName, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"" + styleSheetName +
           "\"?>\n<form>\n" + body + "</form>\n";
}

// A small valid PNG (1x1, grey).
std::string png() {
    static const unsigned char bytes[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00, 0x00, 0x00,
        0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x68, 0x00, 0x00, 0x00, 0x82, 0x00, 0x81, 0x4C, 0x17, 0xD7,
        0xDF, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // The length is passed because the data holds zero bytes; a string made from the pointer alone
    // would end at the first of them.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A catalog with an empty page tree, so the document has no page to show.
std::string minimalPDF() {
    return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Count 0/Kids[]>>endobj\n"
           "trailer<</Root 1 0 R>>\n%%EOF\n";
}

} // namespace

// Stops at the first archive that fails and returns its error; archives written before it stay in
// the folder. On success the list has one entry for each archive, in the order written: the form's
// name, which is also the archive's name without ".zip", and the name of one element in that form.
base::Result<std::vector<EFormFixture>> writeEFormDefinitions(const fs::path& content) {
    const fs::path folder = content / kEFormsFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A folder that already exists is no error here, so a second run simply goes on to write the
    // archives.
    if (ec) return base::Error("EFormFixtures", 1, "Cannot create " + folder.string() + ": " + ec.message());
    std::vector<EFormFixture> written;

    // The flight and both airports come filled in, while the uplift and the remarks are empty, so
    // the form shows both kinds of field. The unit attribute does not reach the page; the label
    // names the kilograms instead.
    const std::string fuel = formXML("template.xsl",
                                     "  <flight>CV123</flight>\n  <departure>EDDF</departure>\n"
                                     "  <arrival>LFPG</arrival>\n  <fuelUplift unit=\"kg\"></fuelUplift>\n"
                                     "  <remarks></remarks>\n");
    if (auto made = archive::writeArchive(folder / "Fuel Report.zip",
                                          {{"template.xml", fuel}, {"template.xsl", styleSheet("Fuel Report", {{"flight", "Flight number"},
                                                                                        {"departure", "Departure airport"},
                                                                                        {"arrival", "Arrival airport"},
                                                                                        {"fuelUplift", "Fuel uplift (kg)"},
                                                                                        {"remarks", "Remarks"}})}});
        !made.ok())
        return made.error();
    // Added only after the archive is stored, so the list never names a form whose archive failed.
    written.push_back({"Fuel Report", "flight"});

    // This form's sheet is called cabin.xsl, not template.xsl, so it is found only through the
    // instruction in template.xml. The two href values must match the attachment entries' paths in
    // the archive below.
    const std::string cabin = formXML("cabin.xsl",
                                      "  <seat>12C</seat>\n  <defect></defect>\n  <photo href=\"attachments/cabin.png\"/>\n"
                                      "  <checklist href=\"attachments/checklist.pdf\"/>\n");
    if (auto made = archive::writeArchive(folder / "Cabin Defect Report.zip",
                                          {{"template.xml", cabin},
                                           {"cabin.xsl", styleSheet("Cabin Defect Report", {{"seat", "Seat"},
                                                                           {"defect", "Defect description"},
                                                                           {"photo", "Photo of the defect"},
                                                                           {"checklist", "Cabin checklist"}})},
                                           {"attachments/cabin.png", png()},
                                           {"attachments/checklist.pdf", minimalPDF()}});
        !made.ok())
        return made.error();
    written.push_back({"Cabin Defect Report", "seat"});

    std::ostringstream legs;
    // 2000 legs with four leaf elements each, which the style sheet turns into 8000 inputs. The
    // block-off minute is i % 60 with a leading zero added by hand: leg 65 gets 08:05. Fields of
    // the same kind share one name across the legs.
    for (int i = 0; i < 2000; ++i)
        legs << "  <leg n=\"" << i << "\"><from>EDDF</from><to>LFPG</to><blockOff>08:" << (i % 60 < 10 ? "0" : "")
             << i % 60 << "</blockOff><remark></remark></leg>\n";
    // 2 MiB, sized in advance and then overwritten byte by byte.
    std::string chart(2u * 1024u * 1024u, '\0');
    // The fixed seed and the generator, whose sequence the C++ standard lays down, give the same
    // bytes on every run and platform. Random bytes hardly compress, so the archive stays about as
    // large as the chart.
    std::mt19937 random(47);
    for (auto& c : chart) c = static_cast<char>(random() & 0xFF);
    // No element of this form refers to chart.bin; it is there only as an entry of the archive.
    if (auto made = archive::writeArchive(folder / "Voyage Report.zip", {{"template.xml", formXML("template.xsl", legs.str())},
                                                                          {"template.xsl", styleSheet("Voyage Report", {{"from", "From"},
                                                                                                       {"to", "To"},
                                                                                                       {"blockOff", "Block off"},
                                                                                                       {"remark", "Remark"}})},
                                                                          {"attachments/chart.bin", chart}});
        !made.ok())
        return made.error();
    written.push_back({"Voyage Report", "from"});
    return written;
}

} // namespace corvane::fixtures
