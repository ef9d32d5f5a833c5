#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "web/WebTypes.h"

namespace corvane {

// What a page's bridge decides for one navigation. A pure function of the
// navigation's scheme, type, target frame and body, so that the whole rule
// reads as one table.
enum class CRNavigationDecision {
    Load,             // the web view loads it
    Refuse,           // nothing happens
    AppLink,          // a link of the app's own scheme (legacy RPC or the app's URL routing)
    OpenOutside,      // mailto, sms, tel and the schemes the app may hand to the system
    AskBeforeOpening, // a scheme the app does not know: the user is asked first
    SubmitForm,       // a form POSTed to one of the app's files: the page's submitFormData()
};

struct CRNavigationFacts {
    std::string scheme; // lower case
    web::NavigationType navigationType = web::NavigationType::Other;
    bool isMainFrame = true;
    bool isPOST = false;
    // For a file address: whether the file is there, inside the folder the page may read.
    bool fileReadable = true;
};

// The app's scheme is `appScheme`; `systemSchemes` are the schemes besides
// mailto, sms and tel that the app hands to the system to open.
CRNavigationDecision decideNavigation(const CRNavigationFacts& facts, std::string_view appScheme,
                                      const std::vector<std::string>& systemSchemes);

// The facts of a navigation the web layer reports; `fileReadable` counts only
// for file addresses.
CRNavigationFacts navigationFacts(const web::NavigationAction& action, bool fileReadable);

// The lower-case scheme of an address, empty when it has none.
std::string schemeOfURL(std::string_view url);

// The host of an address, lower case and without brackets or port; empty when it has none.
std::string hostOfURL(std::string_view url);

// The path of a file address ("file:///a%20b/c.html?x" -> "/a b/c.html");
// empty for another scheme or a path holding NUL. A plain absolute path is its own.
std::string filePathOfURL(std::string_view url);

// "localhost", names under ".localhost", 127.0.0.0/8 and ::1.
bool isLoopbackHost(std::string_view host);

} // namespace corvane
