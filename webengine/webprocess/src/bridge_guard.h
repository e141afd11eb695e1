// What a page reaches of the box's objects: the members the box hands out, never the
// built-ins of the box-side contexts, and calls only to functions handed out as members.
#ifndef BRIDGE_GUARD_H
#define BRIDGE_GUARD_H

#include "bridge_peer.h"

namespace jsbridge::guard {

// Whether a page request on `name` of the box object is served, answered as absent (the
// page's own prototype chain then answers) or refused with a TypeError (why says so).
Peer::Access memberAccess(JSContextRef ctx, JSObjectRef object, JSStringRef name, std::string &why);
// Whether the name is refused on every box object (why says so).
bool refusesName(JSStringRef name, std::string &why);
// Whether the page may call or construct the exported function.
bool mayInvoke(JSContextRef ctx, const RefTables::Exported &exported, JSObjectRef function, std::string &why);
// Whether a page may hand the box object back to box code, which may call it with what the page
// supplies: never the evaluating built-ins nor the constructors and functions of a box-side
// context's global object.
bool mayTakeBack(JSContextRef ctx, JSObjectRef object, std::string &why);
// Whether the box object may be handed to a page at all (a global object of a box-side
// context never is: its members are the context's built-ins).
bool mayExport(JSContextRef ctx, JSObjectRef object, std::string &why);

}  // namespace jsbridge::guard

#endif
