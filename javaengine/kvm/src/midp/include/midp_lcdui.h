/* The lcdui drawing natives of the MIDP layer (Graphics, Font, Image and its subclasses). */
#ifndef MIDP_LCDUI_H
#define MIDP_LCDUI_H

#ifdef __cplusplus
extern "C" {
#endif

/* Hands the layer's native rows to the kit (again is harmless): 0. */
int midp_addNatives(void);

/* The screen's graphics handle for a Graphics without destination; 0 while no screen is up. */
int midp_screen_getGraphics(void);

#ifdef __cplusplus
}
#endif

#endif
