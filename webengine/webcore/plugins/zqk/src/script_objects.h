// The browser's script objects, identifiers and variants (script_objects.cpp).
#pragma once

#include "zqk_npapi.h"

#include <string>

namespace zqkplugin {

// Bytes as UTF-8, invalid sequences replaced.
std::string validUtf8(const char *bytes, size_t length);
// A copy of the text in browser memory (memAlloc), for the plug-in to free.
char *copyForPlugin(const std::string &text);

NpIdentifier stringIdentifier(const char *name);
NpIdentifier intIdentifier(int32_t number);
bool identifierKnown(NpIdentifier identifier);
bool identifierIsString(NpIdentifier identifier);
const std::string *identifierText(NpIdentifier identifier);
bool identifierNumber(NpIdentifier identifier, int32_t *number);

NpObject *createObject(NpInstance *owner, NpClass *objectClass);
bool objectLive(NpObject *object);
// Live and its instance has not gone: calls may reach its class.
bool objectUsable(NpObject *object);
NpObject *retainObject(NpObject *object);
void releaseObject(NpObject *object);
void invalidateObjectsOf(NpInstance *owner);
// Live objects made for the instance (null: every live object).
int liveObjectCount(NpInstance *owner);

void releaseVariant(NpVariant *variant);
void setStringVariant(const std::string &text, NpVariant *variant);
// The variant's kind is known and its string or object can be read.
bool variantValid(const NpVariant &variant);

}  // namespace zqkplugin
