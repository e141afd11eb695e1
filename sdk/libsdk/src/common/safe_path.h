/* Relative member and resource names that must stay inside the directory they are joined to. */
#ifndef SDK_LIB_SAFE_PATH_H
#define SDK_LIB_SAFE_PATH_H

#include <string>
#include <string_view>

namespace sdklib {

/* Turns every "\\" into "/" and checks that the name stays below its root: no ".." component,
 * no leading "/" and no drive letter ("c:"). Empty components ("a//b", "./") are kept as they are.
 * Returns false (and leaves `out` empty) for a name that could climb out. */
bool normaliseRelativePath(std::string_view name, std::string &out);

/* Compares ASCII letters without regard to case. */
bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string lowerAscii(std::string_view text);

}  // namespace sdklib

#endif
