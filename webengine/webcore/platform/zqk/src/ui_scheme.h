// The parts of the "ui" scheme that do not need the engine.
#pragma once

#include <string>

namespace zqk {

// The resource path of a ui:// address; false when it names nothing (bad escape, empty).
bool uiPathFromUri(const char *uri, std::string &path);
// The MIME type of a resource by its extension; "application/octet-stream" when unknown.
const char *uiMimeType(const std::string &path);
// The whole resource from the UI image; false when it is missing or cannot be read whole.
bool uiRead(const std::string &path, std::string &bytes);

}  // namespace zqk
