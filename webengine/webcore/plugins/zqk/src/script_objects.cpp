// Script objects, identifiers and variants of the browser table. Identifiers are interned for
// the life of the process (one record per text, one per integer); objects are counted and kept
// in a register of live objects, so pointers the browser did not hand out are refused, and the
// objects of an instance are invalidated when the instance goes. Runs on the middleware thread.
#include "plugin_log.h"
#include "script_objects.h"

#include "mc_mem.h"

#include <glib.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace zqkplugin {

namespace {

struct Identifier {
  bool isString = false;
  std::string text;
  int32_t number = 0;
};

struct Identifiers {
  std::unordered_map<std::string, std::unique_ptr<Identifier>> texts;
  std::map<int32_t, std::unique_ptr<Identifier>> numbers;
  std::set<const void *> all;
};

Identifiers &identifiers() {
  static Identifiers *registry = new Identifiers;  // lives to the end: plug-ins may keep identifiers
  return *registry;
}

struct LiveObject {
  NpInstance *owner = nullptr;  // null once its instance has gone
};

std::map<NpObject *, LiveObject> &liveObjects() {
  static std::map<NpObject *, LiveObject> objects;
  return objects;
}

}  // namespace

std::string validUtf8(const char *bytes, size_t length) {
  if (!bytes) return std::string();
  gchar *valid = g_utf8_make_valid(bytes, static_cast<gssize>(length));
  std::string out = valid ? valid : "";
  g_free(valid);
  return out;
}

NpIdentifier stringIdentifier(const char *name) {
  if (!name) return nullptr;
  const std::string text = validUtf8(name, std::strlen(name));
  Identifiers &ids = identifiers();
  auto &slot = ids.texts[text];
  if (!slot) {
    slot = std::make_unique<Identifier>();
    slot->isString = true;
    slot->text = text;
    ids.all.insert(slot.get());
  }
  return slot.get();
}

NpIdentifier intIdentifier(int32_t number) {
  Identifiers &ids = identifiers();
  auto &slot = ids.numbers[number];
  if (!slot) {
    slot = std::make_unique<Identifier>();
    slot->number = number;
    ids.all.insert(slot.get());
  }
  return slot.get();
}

bool identifierKnown(NpIdentifier identifier) { return identifier && identifiers().all.count(identifier) != 0; }

bool identifierIsString(NpIdentifier identifier) {
  return identifierKnown(identifier) && static_cast<const Identifier *>(identifier)->isString;
}

const std::string *identifierText(NpIdentifier identifier) {
  if (!identifierIsString(identifier)) return nullptr;
  return &static_cast<const Identifier *>(identifier)->text;
}

bool identifierNumber(NpIdentifier identifier, int32_t *number) {
  if (!identifierKnown(identifier) || identifierIsString(identifier)) return false;
  *number = static_cast<const Identifier *>(identifier)->number;
  return true;
}

char *copyForPlugin(const std::string &text) {
  auto *out = static_cast<char *>(McMem_malloc(static_cast<uint32_t>(text.size() + 1), __FILE__, __LINE__));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

NpObject *createObject(NpInstance *owner, NpClass *objectClass) {
  if (!objectClass) return nullptr;
  NpObject *object = objectClass->allocate ? objectClass->allocate(owner, objectClass)
                                           : static_cast<NpObject *>(McMem_malloc(sizeof(NpObject), __FILE__, __LINE__));
  if (!object) return nullptr;
  object->objectClass = objectClass;
  object->referenceCount = 1;
  liveObjects()[object] = LiveObject{owner};
  return object;
}

bool objectLive(NpObject *object) { return object && liveObjects().count(object) != 0; }

NpObject *retainObject(NpObject *object) {
  if (!objectLive(object)) return nullptr;
  ++object->referenceCount;
  return object;
}

void releaseObject(NpObject *object) {
  if (!objectLive(object)) {
    if (object) PLUGIN_LOG("[WEB] release of an object the browser does not know: ignored\n");
    return;
  }
  if (object->referenceCount > 1) {
    --object->referenceCount;
    return;
  }
  liveObjects().erase(object);
  object->referenceCount = 0;
  NpClass *objectClass = object->objectClass;
  if (objectClass && objectClass->deallocate)
    objectClass->deallocate(object);
  else
    McMem_free(object, __FILE__, __LINE__);
}

int liveObjectCount(NpInstance *owner) {
  int n = 0;
  for (const auto &entry : liveObjects()) n += !owner || entry.second.owner == owner;
  return n;
}

void invalidateObjectsOf(NpInstance *owner) {
  std::vector<NpObject *> list;
  for (auto &entry : liveObjects())
    if (entry.second.owner == owner) list.push_back(entry.first);
  for (NpObject *object : list) {
    auto it = liveObjects().find(object);
    if (it == liveObjects().end()) continue;
    it->second.owner = nullptr;
    if (object->objectClass && object->objectClass->invalidate) object->objectClass->invalidate(object);
  }
}

bool objectUsable(NpObject *object) {
  auto it = liveObjects().find(object);
  return object && it != liveObjects().end() && it->second.owner != nullptr;
}

void releaseVariant(NpVariant *variant) {
  if (!variant) return;
  if (variant->type == NP_VARIANT_STRING) {
    if (variant->value.stringValue.utf8Characters)
      McMem_free(const_cast<char *>(variant->value.stringValue.utf8Characters), __FILE__, __LINE__);
  } else if (variant->type == NP_VARIANT_OBJECT) {
    releaseObject(variant->value.objectValue);
  }
  variant->type = NP_VARIANT_VOID;
  std::memset(&variant->value, 0, sizeof variant->value);
}

void setStringVariant(const std::string &text, NpVariant *variant) {
  variant->type = NP_VARIANT_STRING;
  char *copy = copyForPlugin(text);
  variant->value.stringValue.utf8Characters = copy;
  variant->value.stringValue.utf8Length = copy ? static_cast<uint32_t>(text.size()) : 0;
}

bool variantValid(const NpVariant &variant) {
  // A plug-in can hand over any bits as the kind: they are read as the enumeration's integer,
  // since a value outside the enumeration must not be loaded as one.
  std::underlying_type_t<NpVariantType> kind;
  static_assert(sizeof kind == sizeof variant.type);
  std::memcpy(&kind, &variant.type, sizeof kind);
  switch (kind) {
    case NP_VARIANT_VOID:
    case NP_VARIANT_NULL:
    case NP_VARIANT_BOOL:
    case NP_VARIANT_INT32:
    case NP_VARIANT_DOUBLE: return true;
    case NP_VARIANT_STRING:
      return variant.value.stringValue.utf8Length == 0 || variant.value.stringValue.utf8Characters != nullptr;
    case NP_VARIANT_OBJECT: return objectLive(variant.value.objectValue);
  }
  return false;
}

}  // namespace zqkplugin
