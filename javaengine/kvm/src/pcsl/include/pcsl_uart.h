/* The engine's UART layer. This box has no serial port: open gives none, and the per-port
 * rings of received chunks are read by pcsl_uart_pollData but filled only through
 * pcsl_uart_receive, the receiver's entry, which nothing in the box calls. */
#ifndef PCSL_UART_H
#define PCSL_UART_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCSL_UART_PORTS 5
#define PCSL_UART_CHUNKS 128
#define PCSL_UART_NONE (-1)

void pcsl_uart_initialize(void);
void pcsl_uart_finalize(void);
/* Always PCSL_UART_NONE: there is no port. */
int pcsl_uart_open(int port, int baudRate, int options);
/* -1 */
int pcsl_uart_close(int handle);
/* 1 */
int pcsl_uart_write(int handle, const uint8_t *data, int length);
/* -1 */
int pcsl_uart_configure(int handle, int value);

/* Up to `count` received bytes of the port with `handle` (the last slot holding it): the
 * number copied, -1 when none; 0 for a handle no slot holds (logged). */
int pcsl_uart_pollData(int handle, uint8_t *destination, int count);

/* The receiver's side: gives slot `slot` the port handle and empties its ring (0, or -1 for
 * a slot outside the table). */
int pcsl_uart_attach(int slot, int handle);
/* Stores one received chunk in the next free ring slot of the port: 0, or -1 when the port
 * is unknown, the ring is full, or the chunk is empty. */
int pcsl_uart_receive(int handle, const uint8_t *data, int length);
/* The bytes pending on the port, -1 for an unknown handle. */
int pcsl_uart_pending(int handle);
/* Frees every ring and forgets the ports. */
void pcsl_uart_reset(void);

#ifdef __cplusplus
}
#endif

#endif
