// Notice bodies as the notification service reads them: as markup, in
// which a tag of another node's text would render (a link, an image, bold).
#pragma once

#include <string>
#include <string_view>

namespace quellith::dbusnotice {

// `text` with "&", "<" and ">" written as "&amp;", "&lt;" and "&gt;", so
// that a service reading the body as markup shows it as the text it is.
// Every other byte is kept.
std::string EscapeMarkup(std::string_view text);

}  // namespace quellith::dbusnotice
