// Day and night styles of HTML-zip pages. A package may link a style sheet
// of its own whose name says its theme (".../day.css", ".../night.css", or
// any name holding "day" or "night"); changeCSS switches that link to the
// other theme's file and marks the document with the theme either way, so a
// page's own rules can follow `html[data-corvane-theme="night"]`.
(function () {
    'use strict';
    window.getIndexForThemeLink = function () {
        var links = document.getElementsByTagName('link');
        for (var i = 0; i < links.length; i += 1) {
            var href = links[i].getAttribute('href') || '';
            if (/stylesheet/i.test(links[i].rel) && /(day|night)/i.test(href)) return i;
        }
        return -1;
    };
    window.changeCSS = function (theme, index) {
        var name = theme === 'night' ? 'night' : 'day';
        document.documentElement.setAttribute('data-corvane-theme', name);
        var links = document.getElementsByTagName('link');
        if (index < 0 || index >= links.length) return name;
        var link = links[index];
        var href = link.getAttribute('href') || '';
        var other = name === 'night' ? /day/i : /night/i;
        if (other.test(href)) link.setAttribute('href', href.replace(other, name));
        return name;
    };
})();
// Briefing section pages also mark the theme as the class of <html>, which
// their style sheets' rules follow, and of <body>, which the app's own
// style sheet ("corvane.css", the themes' colours) follows.
(function () {
    'use strict';
    if (typeof window.changeThemeClassInHTMLTag === 'function') return;
    window.changeThemeClassInHTMLTag = function(theme) {
        var name = theme === 'day' ? 'day' : 'night';
        [document.documentElement, document.body].forEach(function(element) {
            if (!element) return;
            element.classList.remove('day', 'night');
            element.classList.add(name);
        });
    };
})();
