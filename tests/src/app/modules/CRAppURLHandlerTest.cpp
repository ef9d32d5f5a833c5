/*
 * Tests how the app's links are routed: to a module, a favourite, the temporary environment
 * values, the configuration or an alert. Most tests use a fixture whose modules and services write
 * down what they are asked to do, so a link's outcome can be compared as text. Others build the
 * router by hand to check its required services, confirmations answered late, and links that come
 * from a second scene. Configuration links are followed through to the preferences, which may
 * change only after a confirmation and only where a value is not managed. The last tests call the
 * link parser directly.
 */
#include <gtest/gtest.h>

#include "app/modules/CRAppURLHandler.h"
#include "app/modules/CRModuleBase.h"
#include "core/services/CREnvironmentVars.h"
#include "ui/ViewController.h"
#include "src/app/modules/ModuleTestSupport.h"

namespace corvane {
namespace {

// Every service the router requires, doing nothing.
CRAppURLHandler::Services completeServices(const CRContainerPaths& paths) {
    // confirmConfigurationChange stays unset. The router can still be created like this, and
    // configuration links then change nothing.
    CRAppURLHandler::Services services;
    services.paths = paths;
    services.modules = [] { return std::vector<std::shared_ptr<CRModuleBase>>{}; };
    services.switchToModuleTab = [](const std::shared_ptr<CRModuleBase>&) {};
    services.openFavorite = [](const std::string&, const CRAppURLHandler::LinkScene*) {};
    services.showAlert = [](const std::string&, const std::string&) {};
    return services;
}

// Takes the resources whose first component is its name (or that contain
// "news" for the home screen), or every file; records what it is asked.
class RecordingURLHandler : public CRModuleURLHandler {
public:
    // `effects` is kept by reference, so the list has to outlive the handler. With `files` set the
    // handler takes file links only.
    RecordingURLHandler(std::string accepts, std::vector<std::string>& effects, bool files = false)
        : m_accepts(std::move(accepts)), m_effects(effects), m_files(files) {}
    bool openResourceWithQueryDictionary(const std::string& resource, const CRQueryDictionary& query,
                                         std::optional<base::Error>&) override {
        // For the resource "documentation/viewer/x" and the query page=3 the note reads "open
        // documentation/viewer/x page=3". The expected texts in the routing table have this form.
        std::string effect = "open " + resource;
        for (const auto& [k, v] : query) effect += " " + k + "=" + v;
        m_effects.push_back(effect);
        return true;
    }
    bool canOpenResource(const std::string& resource) override {
        // Keeps the file module out of resource routing, where its accepted name is empty.
        if (m_files) return false;
        if (m_accepts == "news") return resource.find("news") != std::string::npos;
        // Without a slash, find() answers npos and substr() gives the whole text, so
        // "documentation" and "documentation/viewer" both give "documentation". The whole
        // component has to match, not just its beginning.
        return resource.substr(0, resource.find('/')) == m_accepts;
    }
    bool openFileURLWithOptions(const base::URL& url, const CRURLOptions&, std::optional<base::Error>& error) override {
        m_effects.push_back("file " + url.path());
        // Sets an error and still answers true: the file was taken but could not be used. This is
        // how the table gets a link that succeeds and alerts at the same time.
        if (url.pathExtension() == "bad") error = base::Error("transfer", 1, "Error", "Unknown file type");
        return true;
    }
    bool canOpenFileURL(const base::URL&) override { return m_files; }

private:
    std::string m_accepts;
    std::vector<std::string>& m_effects;
    bool m_files;
};

class CRAppURLHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // Runs once from SetUp. A test that needs managed settings calls it again, which builds new
    // preferences, modules and a new router.
    void start(std::optional<base::ValueDictionary> managed = std::nullopt) {
        // The managed values are put in place before the preferences are started.
        env.setManaged(std::move(managed));
        prefs = env.start();
        // Without this a second start would list every module twice.
        modules.clear();
        addModule("moduleDocumentation", "documentation");
        addModule("moduleWebInterface", "weblinks");
        addModule("moduleHome", "news");
        addModule("moduleTransfer", "", true);
        // The router has to pass over a module without a handler while it looks for one that takes
        // the link.
        modules.push_back(std::make_shared<testing::FakeModule>(false)); // no handler at all
        CRAppURLHandler::Services services;
        // Answers a copy of the list as it is at the time of the call.
        services.modules = [this] { return modules; };
        services.switchToModuleTab = [this](const std::shared_ptr<CRModuleBase>& m) {
            effects.push_back("switch " + m->name());
        };
        services.openFavorite = [this](const std::string& id, const CRAppURLHandler::LinkScene*) { effects.push_back("favorite " + id); };
        services.showAlert = [this](const std::string& title, const std::string& message) {
            alerts.push_back(title + ": " + message);
        };
        services.confirmConfigurationChange = [this](const CRConfigurationChange& change,
                                                     CRAppURLHandler::ConfirmationDecision decide) {
            confirmations.push_back(change.summary());
            // Answers at once, inside the router's call. `confirm` is read at this moment, so a
            // test can change it after the router was made.
            decide(confirm);
        };
        services.paths = env.paths();
        auto made = CRAppURLHandler::create(*prefs, services);
        ASSERT_TRUE(made) << made.error().localizedDescription();
        handler = std::move(*made);
    }
    void addModule(const std::string& name, const std::string& accepts, bool files = false) {
        // The flag comes from the test support. What matters for routing here is the name, which
        // appears in "switch ..." notes, and the handler set below.
        auto module = std::make_shared<testing::FakeModule>(false);
        module->setName(name);
        module->setModuleAppURLHandler(std::make_shared<RecordingURLHandler>(accepts, effects, files));
        modules.push_back(module);
    }
    std::string joined() const {
        std::string out;
        // Several effects are joined in the order they happened: "switch moduleHome; open news"
        // means that the tab was switched before the link was opened. No effect gives an empty
        // text.
        for (const auto& e : effects) out += (out.empty() ? "" : "; ") + e;
        return out;
    }

    testing::PreferencesEnvironment env;
    // Declared before `handler`, which was created from these preferences, so the router is
    // destroyed first.
    std::unique_ptr<CRPreferences> prefs;
    std::vector<std::shared_ptr<CRModuleBase>> modules;
    std::vector<std::string> effects;
    std::vector<std::string> alerts;
    std::vector<std::string> confirmations;
    bool confirm = true;
    std::unique_ptr<CRAppURLHandler> handler;
};

// Every route of the app's links, malformed ones included: each has one
// defined outcome, and an alert exactly when the link was for the app but
// nothing could take it.
TEST_F(CRAppURLHandlerTest, RoutesEveryLinkToItsOneOutcome) {
    // `result` is what the router answers and `alert` whether exactly one alert is shown. The two
    // are separate: the file "x.bad" is taken and alerts as well, while a mailto link is neither
    // taken nor reported.
    struct Case {
        const char* url;
        bool result;
        bool alert;
        const char* effects;
    };
    const Case cases[] = {
        // Modules, by the first component of the resource.
        {"corvane://documentation/viewer/x?Page=3", true, false,
         "switch moduleDocumentation; open documentation/viewer/x page=3"},
        {"CORVANE://Documentation/Viewer/X/", true, false, "switch moduleDocumentation; open documentation/viewer/x"},
        {"corvane://weblinks/viewer?linkEntryID=5&openModule=False", true, false,
         "open weblinks/viewer linkentryid=5 openmodule=False"},
        {"corvane://weblinks/viewer?linkEntryID=5&openModule=", true, false,
         "switch moduleWebInterface; open weblinks/viewer linkentryid=5 openmodule="},
        {"corvane://news", true, false, "switch moduleHome; open news"},
        {"corvanetest://documentation/a", true, false, "switch moduleDocumentation; open documentation/a"},
        {"corvane:documentation/a%20b", true, false, "switch moduleDocumentation; open documentation/a b"},
        // Queries: a value ends at a second "=", items without one or with a bad escape are dropped.
        {"corvane://documentation/viewer?k=a=b", true, false, "switch moduleDocumentation; open documentation/viewer k=a"},
        {"corvane://documentation/viewer?novalue&=x&%ZZ=1&page=%E2%82&ok=%41", true, false,
         "switch moduleDocumentation; open documentation/viewer ok=A"},
        {"corvane://documentation/viewer?a=1&A=2", true, false, "switch moduleDocumentation; open documentation/viewer a=2"},
        // A document about configuration is a document, not the configuration link.
        {"corvane://documentation/configuration-guide.pdf", true, false,
         "switch moduleDocumentation; open documentation/configuration-guide.pdf"},
        // Favourites and environment values never alert.
        {"corvane://favorites/?crUUID=ABC", true, false, "favorite ABC"},
        {"CORVANE://Favorites?CRUUID=aBc", true, false, "favorite aBc"},
        {"corvane://favorites/", true, false, ""},
        {"corvane://environment/x/y", true, false, ""},
        // Nothing takes these.
        {"corvane://unknown/route", false, true, ""},
        {"corvane://", false, true, ""},
        {"corvane://config", false, true, ""},
        {"corvane://config?authurl=&serverurl=", false, true, ""},
        {"corvane://documentation/%ZZ", false, true, ""},
        {"corvane://documentation/%C3%28", false, true, ""},
        {"corvane://doc umentation", false, true, ""},
        {"", false, true, ""},
        // Files go to the module that takes files.
        {"file:///tmp/in/briefing.eff", true, false, "file /tmp/in/briefing.eff"},
        {"file:///tmp/in/x.bad", true, true, "file /tmp/in/x.bad"},
        // Other schemes are not the app's business.
        {"mailto:crew@example.com", false, false, ""},
        {"https://example.com/corvane://documentation", false, false, ""},
    };
    for (const auto& c : cases) {
        // One router serves all cases, so both records are emptied before each link.
        effects.clear();
        alerts.clear();
        EXPECT_EQ(handler->openURLWithOptions(c.url), c.result) << c.url;
        EXPECT_EQ(joined(), c.effects) << c.url;
        EXPECT_EQ(alerts.size(), c.alert ? 1u : 0u) << c.url;
        if (c.alert && !alerts.empty()) {
            // The alert has to quote the link as it was given, not in its lower-case form.
            EXPECT_NE(alerts[0].find(c.url), std::string::npos) << alerts[0];
        }
    }
    // The configuration links in the table carry no values to apply, so none of them may have led
    // to a question.
    EXPECT_TRUE(confirmations.empty());
}

TEST_F(CRAppURLHandlerTest, TheNotFoundAlertNamesTheLink) {
    handler->openURLWithOptions("corvane://unknown");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "Error: Could not find resource: \n corvane://unknown");
    // The router keeps the resource part of the link even when nothing could take it.
    EXPECT_EQ(handler->resourceString(), "unknown");
}

TEST_F(CRAppURLHandlerTest, EnvironmentLinksStoreTemporaryValues) {
    EXPECT_TRUE(handler->openURLWithOptions("corvane://environment/flight?A=1&b=2"));
    // Read through a separate object on the same preferences and paths, so the values must have
    // been stored and not just kept inside the router.
    auto temp = CREnvironmentVars(*prefs, env.paths()).tempEnvironmentDictionary();
    const auto* values = temp["TempEnvironment"].find("flight");
    ASSERT_TRUE(values);
    // The component after "environment" names the entry, here "flight". The query becomes its
    // content: names in lower case, so A turns into a, and values kept as text.
    EXPECT_EQ(*values, base::Value(base::ValueDictionary{{"a", "1"}, {"b", "2"}}));
}

TEST_F(CRAppURLHandlerTest, AConfirmedConfigurationLinkSetsTheServerAndTenant) {
    // A different tenant to begin with, so that "acme" further down can only come from the link.
    prefs->setTenant(std::string("old"));
    EXPECT_TRUE(handler->openURLWithOptions(
        "corvane://config?serverurl=https%3A%2F%2Fdocument.acme.corvane.example%2Fapi&forceopenid=true"
        "&authurl=https%3A%2F%2Fsso.example.com%2Frealms%2Facme&clientid=crew-app&states=PRODUCTION"));
    ASSERT_EQ(confirmations.size(), 1u);
    // The question shows the server without the tenant part, and the host of the sign-in server
    // without its path.
    EXPECT_NE(confirmations[0].find("Server: corvane.example"), std::string::npos) << confirmations[0];
    EXPECT_NE(confirmations[0].find("Sign-in server: sso.example.com"), std::string::npos) << confirmations[0];
    EXPECT_EQ(prefs->defaultServerUrl(), "https://corvane.example/api");
    EXPECT_EQ(prefs->tenant(), "acme");
    EXPECT_TRUE(prefs->isOAuthEnabled());
    // The sign-in address of the link is completed with the path of the OpenID Connect endpoints.
    EXPECT_EQ(prefs->keycloakBaseURL(), "https://sso.example.com/realms/acme/protocol/openid-connect");
    EXPECT_EQ(prefs->oAuthClientID(), "crew-app");
    // "PRODUCTION" turns testing off, and "test" in the second link turns it on.
    EXPECT_FALSE(prefs->isTesting());
    EXPECT_TRUE(alerts.empty());

    // Without "forceopenid" the link means the classic back end; a host of
    // two labels is kept whole and leaves the tenant alone.
    EXPECT_TRUE(handler->openURLWithOptions("corvane://config?serverurl=http://corvane.example&states=test"));
    EXPECT_EQ(prefs->defaultServerUrl(), "http://corvane.example");
    // Still the tenant set by the first link, as the new host has no label to spare for one.
    EXPECT_EQ(prefs->tenant(), "acme");
    // The first link had switched this on, so leaving out "forceopenid" actively switches it off.
    EXPECT_FALSE(prefs->isOAuthEnabled());
    EXPECT_TRUE(prefs->isTesting());
}

TEST_F(CRAppURLHandlerTest, ADeclinedConfigurationLinkChangesNothing) {
    prefs->setDefaultServerUrl(std::string("https://old.example"));
    confirm = false;
    // True although the user declines: the link was recognised and dealt with, which is what the
    // result tells.
    EXPECT_TRUE(handler->openURLWithOptions("corvane://config?serverurl=https://evil.example&forceopenid=1"));
    EXPECT_EQ(confirmations.size(), 1u);
    EXPECT_EQ(prefs->defaultServerUrl(), "https://old.example");
}

TEST_F(CRAppURLHandlerTest, ServerValuesThatAreNoWebAddressesAreRefused) {
    prefs->setDefaultServerUrl(std::string("https://old.example"));
    // Five ways to be no web address: a script scheme, a file transfer scheme, text that decodes
    // to "%ZZ", a bare word without a scheme, and a host with an empty label between two dots.
    for (const char* url : {"corvane://config?serverurl=javascript:alert(1)", "corvane://config?serverurl=ftp://x.example",
                            "corvane://config?serverurl=%25ZZ", "corvane://config?serverurl=nohost",
                            "corvane://config?serverurl=https://document..example"}) {
        alerts.clear();
        // A refused value still counts as a handled link. The refusal shows in the alert, which
        // names the parameter, and in the unchanged server.
        EXPECT_TRUE(handler->openURLWithOptions(url)) << url;
        EXPECT_EQ(prefs->defaultServerUrl(), "https://old.example") << url;
        ASSERT_EQ(alerts.size(), 1u) << url;
        EXPECT_NE(alerts[0].find("serverurl"), std::string::npos) << alerts[0];
    }
    // An address is not a host name: its labels are no tenant.
    EXPECT_TRUE(handler->openURLWithOptions("corvane://config?serverurl=http://10.1.2.3:8080"));
    // The port is kept, and the four numbers are not taken apart the way the labels of a host name
    // are.
    EXPECT_EQ(prefs->defaultServerUrl(), "http://10.1.2.3:8080");
}

TEST_F(CRAppURLHandlerTest, ALinkNeverOverridesTheManagedServer) {
    // Starts again with managed settings, replacing the plain ones from SetUp.
    start(base::ValueDictionary{{"DefaultServerUrl", "https://managed.example"}, {"Tenant", "fleet"}, {"UseKeycloak", "YES"}});
    // Makes sure that the managed value is in force before the link arrives. Otherwise the checks
    // below would prove nothing.
    ASSERT_EQ(prefs->defaultServerUrl(), "https://managed.example");
    EXPECT_TRUE(handler->openURLWithOptions(
        "corvane://config?serverurl=https://document.evil.attacker.example&forceopenid=false&clientid=x"));
    EXPECT_EQ(prefs->defaultServerUrl(), "https://managed.example");
    // The tenant would be read from the link's server address, so it stays as it is when that
    // address is refused.
    EXPECT_EQ(prefs->tenant(), "fleet");
    EXPECT_TRUE(prefs->isOAuthEnabled());
    EXPECT_EQ(prefs->oAuthClientID(), "x"); // not managed: applied once confirmed
    ASSERT_EQ(alerts.size(), 1u);
    // The refused parameters are listed together in one alert, and the same list goes to the log.
    EXPECT_NE(alerts[0].find("forceopenid, serverurl"), std::string::npos) << alerts[0];
    EXPECT_TRUE(env.log().contains("configuration link values refused: forceopenid, serverurl"));
}

// The user may answer the confirmation after the handler (and, in a test,
// the settings it was given) is gone: the late answer writes nowhere.
// A router the start-up forgot a service of is refused, naming it; the
// confirmation alone may stay out (configuration links are then refused, below).
TEST(CRAppURLHandlerServicesTest, AMissingServiceIsAnErrorNamingIt) {
    testing::PreferencesEnvironment env;
    auto prefs = env.start();
    using Services = CRAppURLHandler::Services;
    const struct {
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*drop)(Services&);
        const char* named;
    } cases[] = {
        {[](Services& s) { s.modules = nullptr; }, "modules"},
        {[](Services& s) { s.switchToModuleTab = nullptr; }, "switchToModuleTab"},
        {[](Services& s) { s.openFavorite = nullptr; }, "openFavorite"},
        {[](Services& s) { s.showAlert = nullptr; }, "showAlert"},
        {[](Services& s) { s.paths = CRContainerPaths(); }, "paths"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        // A new complete set for each case, so exactly one service is absent at a time and the
        // error can be tied to it.
        auto services = completeServices(env.paths());
        c.drop(services);
        auto made = CRAppURLHandler::create(*prefs, services);
        ASSERT_FALSE(made);
        EXPECT_NE(made.error().localizedDescription().find(c.named), std::string::npos)
            << made.error().localizedDescription();
    }
    // The counterpart to the cases above: the untouched set is accepted, so the refusals come from
    // the dropped service alone.
    EXPECT_TRUE(CRAppURLHandler::create(*prefs, completeServices(env.paths())));
}

TEST(CRAppURLHandlerLifetimeTest, AConfirmationAnsweredAfterTheHandlerIsGoneChangesNothing) {
    testing::PreferencesEnvironment env;
    auto prefs = env.start();
    prefs->setDefaultServerUrl(std::string("https://old.example"));
    // Keeps the decisions unanswered, so the test chooses when the user replies and can do so
    // after the router is gone.
    std::vector<CRAppURLHandler::ConfirmationDecision> pending;
    auto services = completeServices(env.paths());
    services.confirmConfigurationChange = [&pending](const CRConfigurationChange&,
                                                     CRAppURLHandler::ConfirmationDecision decide) {
        pending.push_back(std::move(decide));
    };
    auto handler = std::move(CRAppURLHandler::create(*prefs, services).value());
    EXPECT_TRUE(handler->openURLWithOptions("corvane://config?serverurl=https://first.example"));
    EXPECT_TRUE(handler->openURLWithOptions("corvane://config?serverurl=https://second.example"));
    // The second link does not replace the first question: both decisions stay open and can be
    // answered on their own.
    ASSERT_EQ(pending.size(), 2u);

    // While the router exists the answer takes effect, which shows that the decision works at all
    // before the late one is tried.
    pending[0](true);
    EXPECT_EQ(prefs->defaultServerUrl(), "https://first.example");
    handler.reset();
    // The user agrees here too, yet the server stays at the first value. The decision has to
    // notice by itself that its router is gone, and it leaves a note in the log.
    pending[1](true);
    EXPECT_EQ(prefs->defaultServerUrl(), "https://first.example");
    EXPECT_TRUE(env.log().contains("after its handler was gone"));
}

// A module handler that takes no file links.
class ResourceOnlyURLHandler : public CRModuleURLHandler {
public:
    // Both file methods say no, so the classes built on this one supply only the part for
    // resources.
    bool openFileURLWithOptions(const base::URL&, const CRURLOptions&, std::optional<base::Error>&) override {
        return false;
    }
    bool canOpenFileURL(const base::URL&) override { return false; }
};

// Notes the title of the root screen it opens a link in.
class RootNotingURLHandler : public ResourceOnlyURLHandler {
public:
    explicit RootNotingURLHandler(std::vector<std::string>& opened) : m_opened(opened) {}
    bool openResourceWithQueryDictionary(const std::string& resource, const CRQueryDictionary&,
                                         std::optional<base::Error>&) override {
        // Asked for at the moment of opening and not remembered, so the note shows which screen
        // the handler was wired to during this very link.
        auto root = moduleRootController();
        m_opened.push_back(resource + " in " + (root ? root->title() : std::string("nothing")));
        return true;
    }
    bool canOpenResource(const std::string& resource) override { return resource.starts_with("documentation"); }

private:
    std::vector<std::string>& m_opened;
};

// A module root screen that takes its module's links itself.
class HandlingRootScreen : public ui::ViewController, public ResourceOnlyURLHandler {
public:
    // The title ends up in the notes and so tells which of the two instances took a link.
    HandlingRootScreen(std::string title, std::vector<std::string>& opened) : m_opened(opened) {
        setTitle(std::move(title));
    }
    bool openResourceWithQueryDictionary(const std::string& resource, const CRQueryDictionary&,
                                         std::optional<base::Error>&) override {
        m_opened.push_back(resource + " by " + title());
        return true;
    }
    // As both scenes have a screen of this kind, the answer is the same in either. Which instance
    // is used is up to the router.
    bool canOpenResource(const std::string& resource) override { return resource.starts_with("weblinks"); }

private:
    std::vector<std::string>& m_opened;
};

// The modules' screens are wired to the first scene; a link from another
// scene acts in that scene's tabs and root screens, whether the module's
// handler opens it in its root screen or the root screen is the handler.
TEST(CRAppURLHandlerSceneTest, ALinkActsInTheSceneItCameFrom) {
    testing::PreferencesEnvironment env;
    auto prefs = env.start();
    std::vector<std::string> opened;
    std::vector<std::string> switched;

    auto documentation = std::make_shared<testing::FakeModule>(false);
    documentation->setName("moduleDocumentation");
    auto firstLibrary = std::make_shared<ui::ViewController>();
    firstLibrary->setTitle("first library");
    auto handler = std::make_shared<RootNotingURLHandler>(opened);
    // The first scene's screen is the handler's normal wiring, which a link from elsewhere may
    // replace only while it is being opened.
    handler->setModuleRootController(firstLibrary);
    documentation->setModuleRootController(firstLibrary);
    documentation->setModuleAppURLHandler(handler);

    auto weblinks = std::make_shared<testing::FakeModule>(false);
    weblinks->setName("moduleWebInterface");
    auto firstWeblinks = std::make_shared<HandlingRootScreen>("first weblinks", opened);
    weblinks->setModuleRootController(firstWeblinks);
    // One object is both the module's root screen and its link handler. For the second scene the
    // router therefore has to turn to that scene's own screen, since rewiring this one would not
    // help.
    weblinks->setModuleAppURLHandler(firstWeblinks);

    CRAppURLHandler::Services services;
    services.modules = [&] { return std::vector<std::shared_ptr<CRModuleBase>>{documentation, weblinks}; };
    services.switchToModuleTab = [&](const std::shared_ptr<CRModuleBase>& m) { switched.push_back("first " + m->name()); };
    // Keeps the scene pointers as they arrive, to be compared by identity at the end.
    std::vector<const CRAppURLHandler::LinkScene*> favoriteScenes;
    services.openFavorite = [&](const std::string&, const CRAppURLHandler::LinkScene* scene) {
        favoriteScenes.push_back(scene);
    };
    services.showAlert = [](const std::string&, const std::string&) {};
    services.paths = env.paths();
    auto made = CRAppURLHandler::create(*prefs, services);
    ASSERT_TRUE(made) << made.error().localizedDescription();
    CRAppURLHandler& links = **made;

    auto secondLibrary = std::make_shared<ui::ViewController>();
    secondLibrary->setTitle("second library");
    auto secondWeblinks = std::make_shared<HandlingRootScreen>("second weblinks", opened);
    // Stands for the second window, with its own way to switch tabs and its own root screens. It
    // is passed by address, so it has to live through the calls below.
    CRAppURLHandler::LinkScene second;
    second.switchToModuleTab = [&](const std::shared_ptr<CRModuleBase>& m) { switched.push_back("second " + m->name()); };
    // The return type is spelled out because the branches return different pointer types, which a
    // lambda cannot bring together by itself.
    second.moduleRootController = [&](const std::shared_ptr<CRModuleBase>& m) -> std::shared_ptr<ui::ViewController> {
        if (m == documentation) return secondLibrary;
        if (m == weblinks) return secondWeblinks;
        return nullptr;
    };

    // The links from the second scene come first. Were its screens left in place, the same links
    // without a scene would then be noted under "second".
    EXPECT_TRUE(links.openURLWithOptionsInScene("corvane://documentation/folderview/Cabin", {}, &second));
    EXPECT_TRUE(links.openURLWithOptionsInScene("corvane://weblinks/open", {}, &second));
    EXPECT_TRUE(links.openURLWithOptions("corvane://documentation/folderview/Cabin"));
    EXPECT_TRUE(links.openURLWithOptions("corvane://weblinks/open"));
    // "Cabin" appears in lower case because handlers get the resource in its normalised form.
    EXPECT_EQ(opened, (std::vector<std::string>{"documentation/folderview/cabin in second library",
                                                "weblinks/open by second weblinks",
                                                "documentation/folderview/cabin in first library",
                                                "weblinks/open by first weblinks"}));
    // Each link switches tabs once, and only in its own scene.
    EXPECT_EQ(switched, (std::vector<std::string>{"second moduleDocumentation", "second moduleWebInterface",
                                                  "first moduleDocumentation", "first moduleWebInterface"}));
    // The handler is wired to the first scene again.
    EXPECT_EQ(handler->moduleRootController(), firstLibrary);

    // A favourites link opens in the scene it came from as well.
    EXPECT_TRUE(links.openURLWithOptionsInScene("corvane://favorites/?crUUID=A", {}, &second));
    EXPECT_TRUE(links.openURLWithOptions("corvane://favorites/?crUUID=A"));
    // The router hands the scene on as it is. For a link that came without one the service gets
    // null.
    EXPECT_EQ(favoriteScenes, (std::vector<const CRAppURLHandler::LinkScene*>{&second, nullptr}));
}

TEST(CRAppLinkParserTest, ConfigurationLinksWithoutAnyoneToConfirmChangeNothing) {
    testing::PreferencesEnvironment env;
    auto prefs = env.start();
    prefs->setDefaultServerUrl(std::string("https://old.example"));
    // The complete set has no confirmation service, so there is nobody to ask.
    auto made = CRAppURLHandler::create(*prefs, completeServices(env.paths()));
    ASSERT_TRUE(made) << made.error().localizedDescription();
    CRAppURLHandler& handler = **made;
    // Handled, hence true, although without a confirmation the server has to stay as it was.
    EXPECT_TRUE(handler.openURLWithOptions("corvane://config?serverurl=https://new.example"));
    EXPECT_EQ(prefs->defaultServerUrl(), "https://old.example");
}

TEST(CRAppLinkParserTest, ParsesResourcesAndQueries) {
    // Traced: the resource becomes lower case, %20 turns into a space and the last slash goes, but
    // the empty part between the two inner slashes stays. In the query "Page" becomes "page", and
    // "x" is dropped because it has no value.
    auto link = CRAppLinkParser::parse("corvane://Documentation//viewer/Doc%20One/?Page=3&x");
    EXPECT_EQ(link.kind, CRAppLink::Kind::AppScheme);
    EXPECT_EQ(link.resource, "documentation//viewer/doc one");
    EXPECT_EQ(link.query, (CRQueryDictionary{{"page", "3"}}));
    // One character above the limit is enough for the kind Invalid.
    EXPECT_EQ(CRAppLinkParser::parse(std::string(CRAppLinkParser::kMaximumURLLength + 1, 'a')).kind,
              CRAppLink::Kind::Invalid);
    // The first component has to be exactly "config". That is why "config/x" counts, while
    // "configuration" and a "config" further along the path do not.
    EXPECT_TRUE(CRAppLinkParser::isConfigurationResource("config"));
    EXPECT_TRUE(CRAppLinkParser::isConfigurationResource("config/x"));
    EXPECT_FALSE(CRAppLinkParser::isConfigurationResource("documentation/config"));
    EXPECT_FALSE(CRAppLinkParser::isConfigurationResource("configuration"));
}

} // namespace
} // namespace corvane
