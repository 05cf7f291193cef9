// The page's files, embedded into devsim at build time (view_page.cpp is
// generated from sim/view/page/).
#pragma once

namespace devsim::view {

extern const char kIndexHtml[];
extern const char kViewCss[];
extern const char kViewJs[];

}  // namespace devsim::view
