// The check of a suite's class before it is defined: its own package only, and a constant
// pool that names nothing outside the programming interface a suite may use.
#ifndef KIT_CLASSCHECK_H
#define KIT_CLASSCHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kit::classcheck {

// True when the class may be defined; otherwise *reason says why.
bool suiteClassAllowed(const std::string &internalName, const uint8_t *bytes, size_t length, std::string *reason);

// A checked class with its calls of java/lang/System.getProperty and currentTimeMillis bound
// to the kit's (the property lists and the machine's clock): the method references' class is
// rewritten to a class of the kit appended to the pool. The bytes unchanged when there is
// none.
std::string bindSystemMembers(const std::string &bytes);

constexpr const char *kKitSystemClass = "com/sun/cldc/kit/KitSystem";

// Points a suite's java/io/InputStreamReader and java/io/OutputStreamWriter at the class
// library's subclasses of them, which convert through the GB2312 pair unless another encoding
// is named. The bytes unchanged when the class names neither.
std::string renameTextClasses(const std::string &bytes);

constexpr const char *kTextReaderClass = "com/sun/cldc/i18n/j2me/DefaultReader";
constexpr const char *kTextWriterClass = "com/sun/cldc/i18n/j2me/DefaultWriter";

}  // namespace kit::classcheck

#endif
