// The page's script and style sheet (web/), bundled and embedded into the
// tool when it is built: a page needs no network and no file beside it.
#pragma once

#include <string_view>

namespace vocalyse {

std::string_view page_script();
std::string_view page_style();

}  // namespace vocalyse
