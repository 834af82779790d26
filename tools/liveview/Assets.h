// The page, its script and its style, compiled into the program from tools/liveview/web/.
#pragma once

namespace liveview {

extern const char* const kIndexHtml;
extern const char* const kAppJs;
extern const char* const kStyleCss;

}  // namespace liveview
