// AppXml attributes: a name and a value, both owned copies on the SDK heap, chained in the
// order they were set on their element.
#include "appXml.h"

#include "mc_mem.h"
#include "vod_misc_log.h"

extern "C" AppXmlAttribute *AppXmlAttribute_new(const char *name, const char *value) {
  if (!name || !value) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  auto *attribute = static_cast<AppXmlAttribute *>(McMem_calloc(1, sizeof(AppXmlAttribute), __FILE__, __LINE__));
  if (!attribute) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  attribute->name = McMem_strdup(name, __FILE__, __LINE__);
  attribute->value = McMem_strdup(value, __FILE__, __LINE__);
  if (!attribute->name || !attribute->value) {
    VOD_FAILED_RETURN();
    AppXmlAttribute_free(attribute);
    return nullptr;
  }
  return attribute;
}

extern "C" int AppXmlAttribute_free(AppXmlAttribute *attribute) {
  if (!attribute) {
    VOD_FAILED_RETURN();
    return -1;
  }
  if (attribute->name) McMem_free(attribute->name, __FILE__, __LINE__);
  if (attribute->value) McMem_free(attribute->value, __FILE__, __LINE__);
  McMem_free(attribute, __FILE__, __LINE__);
  return 0;
}

extern "C" const char *AppXmlAttribute_getName(const AppXmlAttribute *attribute) {
  return attribute ? attribute->name : nullptr;
}

extern "C" const char *AppXmlAttribute_getValue(const AppXmlAttribute *attribute) {
  return attribute ? attribute->value : nullptr;
}

extern "C" AppXmlAttribute *AppXmlAttribute_getNext(const AppXmlAttribute *attribute) {
  return attribute ? attribute->next : nullptr;
}
