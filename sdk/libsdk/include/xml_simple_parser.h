/* The SDK's small push parser for XML held in memory. It walks a buffer once and reports
 * elements, attributes, text and CDATA sections to callbacks; it builds no tree, checks no
 * nesting and decodes no entities. */
#ifndef XML_SIMPLE_PARSER_H
#define XML_SIMPLE_PARSER_H

#ifdef __cplusplus
extern "C" {
#endif

/* One attribute of a start tag. The list handed to startElement ends with a null name. */
typedef struct XMLSimpleAttribute {
  const char *name;
  const char *value;
} XMLSimpleAttribute;

#define XML_SIMPLE_CHARSET_UTF8 1
#define XML_SIMPLE_CHARSET_GBK 2
/* Flag bit 0: deliver text raw, without trimming or collapsing white space. */
#define XML_SIMPLE_FLAG_RAW_TEXT 1
/* At most this many attributes of one tag are reported; the rest are read and dropped. */
#define XML_SIMPLE_MAX_ATTRIBUTES 100

typedef struct XMLSimpleParserConfig {
  void *userData;
  /* Returns -1 to abort the parse; any other value goes on. */
  int (*startElement)(void *userData, const char *name, const XMLSimpleAttribute *attributes);
  int (*endElement)(void *userData, const char *name);
  /* text is NUL-terminated and belongs to the parser. */
  int (*characters)(void *userData, const char *text, int length);
  int (*startCdata)(void *userData);
  int (*endCdata)(void *userData);
  int charset; /* 1 UTF-8, 2 GBK, anything else GB2312 */
  int flags;
} XMLSimpleParserConfig;

typedef struct XMLSimpleParser XMLSimpleParser;

XMLSimpleParser *XMLSimpleParser_new(const XMLSimpleParserConfig *config);
/* 0 success (also when it stops early at a construct it ends on), -1 body error or abort by
 * startElement, -2 prolog error. One parser may parse several buffers in turn. */
int XMLSimpleParser_parse(XMLSimpleParser *parser, const char *buffer, int length);
void XMLSimpleParser_delete(XMLSimpleParser *parser);

#ifdef __cplusplus
}
#endif

#endif
