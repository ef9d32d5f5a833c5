#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/Result.h"

namespace web::internal {

// An HTML file from outside, written again to be only read in a frame whose
// scripts are off. Each of its links and areas (HTML's and SVG's), each form,
// each base and whatever else names a target or a form target asks for a
// new window, which the frame's sandbox refuses, so that nothing in the page
// takes its frame to another document: the frame keeps showing the file and
// asks nothing of any site. The page is read by the HTML parser and written
// back from its tree (base::HTMLDocument::inertMarkup), so that the browser
// finds the elements and targets the rewrite saw and no others, however the
// file is spelled; its scripts and comments are left out, and so are what
// would have the browser reach a site or change its rules before anything
// is followed: resource hints (preconnect, prefetch, preload...) and every
// link but a style sheet, and every <meta http-equiv> (a refresh, a policy).
//
// Larger pages, and pages nested deeper than the parser takes, are refused
// rather than shown in part.
inline constexpr std::size_t kMaxStillDocumentBytes = 32u * 1024 * 1024;

base::Result<std::string> stillDocument(std::string_view html);

} // namespace web::internal
