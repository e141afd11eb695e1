// The native half of the page's web databases, in the web process: SQLite files of one origin
// under "<databases directory>/<origin>/", reached by the box's database page script through a
// small binding that pages cannot see.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pagedb {

// Downloads larger than this are refused.
constexpr size_t kMaxDownloadBytes = 64u * 1024u * 1024u;

// The directory that holds every origin's databases ("" : none, databases cannot open).
void setDirectory(const std::string &dir);
const std::string &directory();

// A name as one safe path component: letters, digits, '-' and '_' stay, everything else
// becomes %XX, so no name can leave its directory or collide with another name. Long names end
// in a hash of the whole name.
std::string fileComponent(const std::string &text);

// The path inside `root` that a file URL's path names: "." and ".." never climb above root,
// empty components are skipped. Empty when nothing remains.
std::string confinedPath(const std::string &root, const std::string &urlPath);

// True when the bytes begin with the SQLite header, "SQLite format 3" and a zero byte.
bool hasSqliteHeader(const unsigned char *bytes, size_t size);

// The binding object for a frame of `origin` ("null" or empty: none), made in ctx. A trusted
// frame (one the box gave its objects) keeps its file: databases in the box's shared file
// folder; any other frame in a folder of its origin.
JSObjectRef makeBinding(JSContextRef ctx, const std::string &origin, bool trusted);

}  // namespace pagedb
