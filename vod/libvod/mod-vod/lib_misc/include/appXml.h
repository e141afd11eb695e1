/* AppXml: a small document model of XML texts held in memory. A load turns a text into a tree
 * of elements (tag name, attributes in document order, text content or children, never both)
 * with the SDK's callback parser; accessors walk and change the tree; a writer puts a tree
 * back into a caller's buffer. The reader decodes no character or entity references ("&lt;"
 * stays four characters); the writer writes '<', '>', '"' and a '&' that begins no reference
 * as references, so its output is well-formed and loads back into the tree it came from
 * whenever that tree was itself read.
 *
 * Every text is 8-bit, NUL-terminated and owned by the node holding it; memory comes from the
 * SDK heap. A manager owns the tree of its last load. Nothing here takes a lock: a manager and
 * its tree belong to one thread at a time. */
#ifndef APP_XML_H
#define APP_XML_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  APP_XML_SCRATCH_LINE = 512,
  APP_XML_MAX_DEPTH = 32, /* open elements, the root included */
  APP_XML_MIN_CAPACITY = 5,
};

typedef struct AppXmlAttribute {
  char *name;
  char *value; /* never null once created; may be empty */
  struct AppXmlAttribute *next;
} AppXmlAttribute;

typedef struct AppXmlElement {
  char *name;
  char *text; /* or null */
  AppXmlAttribute *attributes;
  struct AppXmlElement *nextSibling;
  struct AppXmlElement *firstChild;
  struct AppXmlElement *lastChild;
  int32_t childCount;
} AppXmlElement;

typedef struct AppXmlBufMgr {
  char *output;
  int32_t capacity;
  int32_t written;
  char scratch[APP_XML_SCRATCH_LINE];
  int32_t writeError; /* -1 once the output buffer ran out */
  AppXmlElement *root;
  AppXmlElement *open[APP_XML_MAX_DEPTH];
  int32_t depth; /* index of the innermost open element; -1 when none */
  /* Elements a load read but could not attach (their parent had text), chained through
   * nextSibling; freed when that load ends. */
  AppXmlElement *detached;
} AppXmlBufMgr;

/* Manager. */
AppXmlBufMgr *AppXmlBufMgr_new(void);
int AppXmlBufMgr_delete(AppXmlBufMgr *mgr);
/* The root of the text's tree, or null (a null argument, a failed parse, a prolog the parser
 * refuses, nesting deeper than 32, or no element). The previous tree is freed first; the
 * partial tree of a failed parse stays held until the next load or the deletion. */
AppXmlElement *AppXmlBufMgr_loadString(AppXmlBufMgr *mgr, const char *text, int length);
/* Writes the element's tree into the buffer (not NUL-terminated): the bytes written, or -1
 * for a null argument, a capacity below 5 or a buffer too small for the whole tree. */
int AppXmlBufMgr_convertNodeToBuff(AppXmlBufMgr *mgr, AppXmlElement *element, char *buffer, int capacity);

/* Elements. */
AppXmlElement *AppXmlElement_new(const char *name);
int AppXmlElement_free(AppXmlElement *element);
int AppXmlElement_freeTree(AppXmlElement *element);
int AppXmlElement_removeChildren(AppXmlElement *element);
int AppXmlElement_removeAttributes(AppXmlElement *element);
AppXmlElement *AppXmlElement_appendChild(AppXmlElement *parent, AppXmlElement *child);
int AppXmlElement_setAttribute(AppXmlElement *element, const char *name, const char *value);
AppXmlAttribute *AppXmlElement_getAttribute(const AppXmlElement *element, const char *name);
int AppXmlElement_hasAttributes(const AppXmlElement *element);
int AppXmlElement_hasChildren(const AppXmlElement *element);
AppXmlAttribute *AppXmlElement_getFirstAttribute(const AppXmlElement *element);
AppXmlElement *AppXmlElement_getFirstChild(const AppXmlElement *element);
AppXmlElement *AppXmlElement_getNextSibling(const AppXmlElement *element);
const char *AppXmlElement_getName(const AppXmlElement *element);
const char *AppXmlElement_getTxtContent(const AppXmlElement *element);
int AppXmlElement_getChildCount(const AppXmlElement *element);
AppXmlElement *AppXmlElement_getChildAt(const AppXmlElement *element, int index);
AppXmlElement *AppXmlElement_findByName(AppXmlElement *element, const char *name);
int AppXmlElement_setTxtContent(AppXmlElement *element, const char *text);

/* Attributes. */
AppXmlAttribute *AppXmlAttribute_new(const char *name, const char *value);
int AppXmlAttribute_free(AppXmlAttribute *attribute);
const char *AppXmlAttribute_getName(const AppXmlAttribute *attribute);
const char *AppXmlAttribute_getValue(const AppXmlAttribute *attribute);
AppXmlAttribute *AppXmlAttribute_getNext(const AppXmlAttribute *attribute);

#ifdef __cplusplus
}
#endif

#endif
