/* The engine port's parts that need no engine: where the engine keeps its files, temporary
 * files, the MIME type of a file extension, the box's rules for addresses it resolves or
 * opens itself, and the charset label of the box's own pages. Used by the engine runtime, the
 * web views and the script-engine interface.
 *
 * Configuration:
 *   "local-storage-dir"           box path of the base of every engine directory, used as
 *                                 given; unset: "./temp/" (under the file-system root).
 *   "file-connect-src-code-utf8"  'y'/'Y': local addresses (file://, ui://) name their files
 *                                 in UTF-8; otherwise in GBK.
 */
#ifndef ZQK_PORT_H
#define ZQK_PORT_H

#include "mc_file.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zqk {

/* ---- MIME types ---------------------------------------------------------------------- */

/* The type of a file extension (without the dot, any letter case) from the port's 28-row
 * table; "" for an empty or unknown extension. */
const char *mimeTypeForExtension(const char *extension);
/* The type of a resource path by its extension: the 28 rows first, then the box's further
 * rows (fonts, sound, video, JSON...); "application/octet-stream" when neither knows it. */
const char *resourceMimeType(const std::string &path);

/* ---- Engine files ---------------------------------------------------------------------- */

/* The box path of the engine's file base: "local-storage-dir" as given, else "./temp/".
 * The directory is made when missing. */
std::string localStorageBase();
/* The base followed by the component, glued as given (no separator added). */
std::string pathByAppendingComponent(const std::string &component);
/* The host directory under which the engine keeps all its data (ends without '/'). A base
 * that cannot be made or mapped falls back to "./temp/" (logged once). False when not even
 * that can be made. */
bool storageHostDirectory(std::string &out);

/* A new file "./temp/<prefix><n>" for the first n of 0..10000 that does not exist and can be
 * created; its path, with the open handle (read and write) in *handle. "" and
 * MC_FILE_INVALID when every candidate failed. */
std::string openTemporaryFile(const std::string &prefix, McFile *handle);
/* mode 0: an existing file for reading (a missing file is not created); mode 1: for writing,
 * created when missing. Any other mode, or failure: MC_FILE_INVALID. */
McFile openFile(const std::string &path, int mode);

/* ---- Addresses ------------------------------------------------------------------------ */

/* "file-connect-src-code-utf8" as it is configured now. */
bool localUrlsAreUtf8();

/* Rewrites an address (UTF-8 text) the way the box writes its own before the engine parses
 * it: a drive path "c:\..." becomes "file:///c:/...", "file://x" and "ui://x" get a third
 * slash, backslashes before the query or fragment become '/', and characters beyond ASCII
 * are turned into the bytes of the encoding the box's rules choose (GBK for local addresses
 * unless they are UTF-8, the page's encoding for http), written as %XX escapes.
 * `valid` is false when the base is neither empty nor a valid address (the text is then
 * returned unchanged). */
std::string urlPreprocess(const std::string &base, const std::string &relative, const std::string &encoding,
                          bool utf8Switch, bool *valid = nullptr);
/* The preprocessed address resolved against the base (empty base: the address itself, when
 * it is absolute). Relative paths against an "app://...@ui://..." base resolve next to the
 * part before the last '@'. False for a base that is not valid, an address that does not
 * parse, or an empty address. */
bool urlResolve(const std::string &base, const std::string &relative, const std::string &encoding,
                bool utf8Switch, std::string &out);

/* The forms under which a ui:// member whose (unescaped) name holds bytes beyond ASCII is
 * looked up, in order: the form the switch makes primary (GBK when off, UTF-8 when on), then
 * the other one. An ASCII name is its only form; a name valid in neither charset has none. */
std::vector<std::string> uiMemberCandidates(const std::string &name, bool utf8Switch);

/* ---- Charset of the box's own pages ----------------------------------------------------- */

/* "GBK" when the bytes are valid GBK (pure ASCII included), else "UTF-8" when they are valid
 * UTF-8, else null. Null for no bytes. */
const char *detectTextCharset(const char *bytes, size_t length);
/* True when the bytes name their own charset: a byte-order mark, "<meta charset" or an
 * http-equiv content type in the first 1,024 bytes (HTML), or "@charset" (CSS). */
bool declaresCharset(const char *bytes, size_t length);
/* The content type to hand to the engine for a response of the box's own schemes: for
 * text/html, text/css and scripts that declare no charset, "<mime>; charset=GBK" or
 * "; charset=UTF-8" as detection finds; otherwise the type unchanged. */
std::string labelledContentType(const std::string &mime, const char *bytes, size_t length);

}  // namespace zqk

#endif
