/*
 * Covers the classic weblink reply from its XML text to stored records. Small helpers wrap link
 * elements in a SOAP envelope for the parser tests, which check the fields, the error cases and
 * the difference between an empty list and none. The import tests skip the parser: they build
 * items by hand, pass them to the importer with the fixture's context and save it themselves. A
 * last test clears links and apps together.
 */
#include <gtest/gtest.h>

#include "src/app/model/ModelTestSupport.h"
#include "weblinks/model/DeploymentItem.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/sync/CRWeblinkSynchronizer.h"

namespace corvane {
namespace {

base::Data dataOf(const std::string& text) { return base::Data(text.begin(), text.end()); }

// Wraps link elements in a complete reply. The empty xmlns on Weblinks puts the links in no
// namespace, unlike the response elements around them. An empty argument still leaves the Weblinks
// element in place, which means a list without links.
std::string reply(const std::string& links) {
    return "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soap:Body><GetWebLinksResponse xmlns=\"http://corvane.example.com/\"><GetWebLinksResult>"
           "<Weblinks xmlns=\"\">" +
           links + "</Weblinks></GetWebLinksResult></GetWebLinksResponse></soap:Body></soap:Envelope>";
}

TEST(CRWeblinkClassicReply, ReadsEveryFieldWhateverTheOrderOfAddressAndHomeTab) {
    // The first link has HomeTab before its address, the second the other way round and with
    // lower-case names. The third sits in an element called Other and still counts as a link, only
    // without a title.
    auto parsed = CRWeblinkSynchronizer::parseClassicReply(dataOf(reply(
        "<WebLink Title=\"Home\"><HomeTab>True</HomeTab><LinkURL>https://h.example/home</LinkURL>"
        "<LinkCategory>0 Internal</LinkCategory><LinkEntryID>1</LinkEntryID><LinkComment>c</LinkComment>"
        "<OpenIn>Popup</OpenIn><AutoSignOn>True</AutoSignOn><AutoSynch>true</AutoSynch></WebLink>"
        "<weblink Title=\"Second\"><linkurl>https://h.example/2</linkurl><LinkEntryID>2</LinkEntryID>"
        "<HomeTab>False</HomeTab></weblink>"
        "<Other><LinkEntryID>3</LinkEntryID><LinkURL>https://h.example/3</LinkURL></Other>")));
    ASSERT_TRUE(parsed.ok()) << parsed.error().debugDescription();
    ASSERT_EQ(parsed->links.size(), 3u);
    const auto& home = parsed->links[0];
    EXPECT_EQ(home.tdisplayName, "Home");
    EXPECT_TRUE(home.tHomeTab);
    EXPECT_EQ(home.tHomeTabURL, "https://h.example/home") << "HomeTab before LinkURL still takes the address";
    EXPECT_EQ(home.tlinkCategory, "0 Internal");
    EXPECT_EQ(home.topenIn, "Popup");
    EXPECT_TRUE(home.tAutoLogon);
    EXPECT_FALSE(home.tAutoSynch) << "only the exact text True is true";
    EXPECT_EQ(parsed->links[1].tdisplayName, "Second") << "element names ignore letter case";
    EXPECT_EQ(parsed->links[1].tlinkEntry, "https://h.example/2");
    // HomeTab is present here but False, so the link's address is not taken as a home address.
    EXPECT_FALSE(parsed->links[1].tHomeTabURL);
    EXPECT_FALSE(parsed->links[2].tdisplayName) << "a link element of another name has no title";
    EXPECT_EQ(parsed->links[2].tlinkEntryID, "3");
    // The last link with a HomeTab element decides the tab's title.
    EXPECT_EQ(parsed->tabTitle, "Web-Interface");
}

TEST(CRWeblinkClassicReply, AReplyWithoutTheListIsAnError) {
    // Empty input, text that is not XML, a well-formed SOAP fault, and an envelope with some other
    // result. The last two show that being readable XML is not enough.
    const std::string cases[] = {
        "",
        "not xml",
        "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>down</faultstring></soap:Fault></soap:Body>"
        "</soap:Envelope>",
        "<Envelope><Body><OtherResult/></Body></Envelope>",
    };
    for (const auto& text : cases) EXPECT_FALSE(CRWeblinkSynchronizer::parseClassicReply(dataOf(text)).ok()) << text;
    // A result without the list says nothing of the links.
    auto silent = CRWeblinkSynchronizer::parseClassicReply(dataOf("<GetWebLinksResponse><GetWebLinksResult/></GetWebLinksResponse>"));
    ASSERT_TRUE(silent.ok());
    // The import deletes stored links that are not listed, so a reply without a list must stay
    // distinct from an empty list; taken as empty, it would clear every link.
    EXPECT_FALSE(silent->hasList);
    auto empty = CRWeblinkSynchronizer::parseClassicReply(dataOf(reply("")));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->hasList);
    EXPECT_TRUE(empty->links.empty()) << "an empty list is a list";
    EXPECT_FALSE(empty->tabTitle);
}

TEST(CRWeblinkClassicReply, TheSyncLinkURLEncodesTheId) {
    // A plain id passes unchanged. In the second one &, = and # become %26, %3D and %23, so the id
    // can neither add its own openModule parameter nor cut off the real one as a fragment.
    EXPECT_EQ(CRWeblinkSynchronizer::syncLinkURL("42"),
              "corvane://weblinks/viewer?linkEntryID=42&openModule=false");
    EXPECT_EQ(CRWeblinkSynchronizer::syncLinkURL("a&openModule=true#x"),
              "corvane://weblinks/viewer?linkEntryID=a%26openModule%3Dtrue%23x&openModule=false");
}

class CRWeblinkClassicImport : public modeltest::StoreFixture {
protected:
    // Leaves the home tab fields as the item's defaults; a test that wants a home link sets both
    // the flag and the address.
    XMLWebLinkItem item(const std::string& id, const std::string& title) {
        XMLWebLinkItem i;
        i.tlinkEntryID = id;
        i.tdisplayName = title;
        i.tlinkEntry = "https://h.example/" + id;
        return i;
    }
    // Gives each link as id:title:home address, so "2:Two:" is a link without a home address. The
    // result is sorted, so the tests do not depend on the order of the fetch.
    modeltest::Names titles() {
        modeltest::Names out;
        auto all = context->fetchObjectsForEntityNameWithPredicate(LinkListItem::kEntityName);
        for (auto* o : *all)
            if (auto* l = dynamic_cast<LinkListItem*>(o))
                out.push_back(l->linkEntryID().value_or("-") + ":" + l->displayName().value_or("") + ":" +
                              l->homeTabURL().value_or(""));
        return modeltest::sorted(out);
    }
};

TEST_F(CRWeblinkClassicImport, MatchesByIdUpdatesAndDeletesWhatIsNoLongerListed) {
    auto home = item("1", "Home");
    home.tHomeTab = true;
    home.tHomeTabURL = home.tlinkEntry;
    ASSERT_TRUE(CRWeblinkSynchronizer::importClassicLinks({home, item("2", "Two"), item("3", "Three")}, *context).ok());
    ASSERT_TRUE(context->save().ok());
    EXPECT_EQ(titles(), (modeltest::Names{"1:Home:https://h.example/1", "2:Two:", "3:Three:"}));
    // Keeps the pointer to record 2. Finding the same one after the second import shows that the
    // link was changed in place, not deleted and inserted anew.
    const auto* before = context->fetchObjectsForEntityNameWithPredicate(LinkListItem::kEntityName, "linkEntryID == %@",
                                                                         {store::Value(std::string("2"))})
                             ->front();

    // Link 1 loses its home flag, 2 is renamed (twice: the later wins), 3 goes.
    auto imported = CRWeblinkSynchronizer::importClassicLinks(
        {item("1", "Home"), item("2", "Two again"), item("2", "Two at last")}, *context);
    ASSERT_TRUE(imported.ok());
    // Only link 3 is missing from the new list. The two items with id 2 fall on one record and add
    // nothing to the count.
    EXPECT_EQ(imported->deleted, 1u);
    ASSERT_TRUE(context->save().ok());
    // Link 1 comes without its home flag this time, and the stored home address is cleared rather
    // than kept.
    EXPECT_EQ(titles(), (modeltest::Names{"1:Home:", "2:Two at last:"}));
    EXPECT_EQ(context->fetchObjectsForEntityNameWithPredicate(LinkListItem::kEntityName, "linkEntryID == %@",
                                                              {store::Value(std::string("2"))})
                  ->front(),
              before)
        << "the same record, updated";
}

TEST_F(CRWeblinkClassicImport, LogoutLeavesNoWeblinkNorApp) {
    ASSERT_TRUE(CRWeblinkSynchronizer::importClassicLinks({item("1", "One")}, *context).ok());
    context->insertNewObject<DeploymentItem>(DeploymentItem::kEntityName);
    ASSERT_TRUE(context->save().ok());
    auto deleted = CRWeblinkSynchronizer::deleteAllWeblinksAndApps(*context);
    ASSERT_TRUE(deleted.ok());
    // One link and one app: the count covers both entities.
    EXPECT_EQ(*deleted, 2u);
    ASSERT_TRUE(context->save().ok());
    // Reads through reopened() instead of the context that did the deleting, so the check does not
    // rest on that context's own view.
    EXPECT_TRUE(reopened()->fetchObjectsForEntityNameWithPredicate(LinkListItem::kEntityName)->empty());
    EXPECT_TRUE(reopened()->fetchObjectsForEntityNameWithPredicate(DeploymentItem::kEntityName)->empty());
}

} // namespace
} // namespace corvane
