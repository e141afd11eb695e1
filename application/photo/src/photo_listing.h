// The index page of a web directory: picture names taken from the link texts ("href", the
// next '>', the text up to the next '<'), as directory servers write them. The page is read
// whole through bounded views, so a link anywhere in it is found.
#ifndef PHOTO_LISTING_H
#define PHOTO_LISTING_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace photo {

// 1 when the name holds a picture extension anywhere (".jpg", ".bmp", ".gif", ".wbmp", ".png"
// and their upper-case forms; mixed case such as ".Jpg" is not one).
bool isPictureName(std::string_view name);

// A link text as the file name it shows: the character references &amp; &lt; &gt; &quot;
// &#39; and &#NN; / &#xNN; of ASCII characters decoded, anything else kept as it is.
std::string decodeLinkText(std::string_view text);

// Calls take(name, cut) for each link text that names a picture, in page order, until it
// returns false; `cut` tells that the text was longer than `maxName` characters and was cut.
void parseListing(std::string_view page, size_t maxName, const std::function<bool(const std::string &, bool)> &take);

}  // namespace photo

#endif
