// Steps of the multicast listener and the HTTP version-server check that the tests and the
// fuzz targets drive directly.
#ifndef LOADER_PARTS_INTERNAL_H
#define LOADER_PARTS_INTERNAL_H

#include <stdint.h>

#include <functional>

#include "transport.h"

// The listener's receive step: clears the buffer, lets `receive` fill at most size - 1 bytes
// of it, and checks the text when bytes arrived. The check's result, or -2 when nothing
// arrived (logged).
using MulticastReceive = std::function<int(char *buffer, int length)>;
int Multicast_receiveStep(char *buffer, uint32_t size, const MulticastReceive &receive);
// The listener's socket id, -1 without a listener or socket.
int Multicast_testSocket();

// The version-server check's state (0-3) and status (0x3000, 0x300A); false without a record.
bool HttpUpgrd_testState(uint32_t *state, uint32_t *status);
// Puts a response body into the record's buffer as a finished transfer does (cut below the
// buffer's size), for the fuzz target.
void HttpUpgrd_testAnswer(const char *body, int length);

// The application upgrade manager's transport notice: (session id, session, code, 0, 0).
// A late notice of a session the manager closed itself returns -1 and posts nothing; a notice
// of no session of its own posts 5723 (100, or 500 for version 2) and returns -1.
extern "C" int UPGHttp_Transport_notify(void *owner, TransportSession *session, int message, uintptr_t p1, uintptr_t p2);
// The application upgrade's current session and its id (the notices' user word), null and 0
// without one.
extern "C" TransportSession *UPGHttp_testSession(uintptr_t *id);

#endif
