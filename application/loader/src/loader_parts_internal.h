// Steps of the multicast listener and the HTTP version-server check that the tests and the
// fuzz targets drive directly.
#ifndef LOADER_PARTS_INTERNAL_H
#define LOADER_PARTS_INTERNAL_H

#include <stdint.h>

#include <functional>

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

#endif
