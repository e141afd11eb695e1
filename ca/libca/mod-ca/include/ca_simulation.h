/* The CAS simulation: a tester's letter keys, while the test mode is on, show and hide the CA
 * widgets through the thread "CAST" (from the manager's start to its stop). */
#ifndef CA_SIMULATION_H
#define CA_SIMULATION_H

#ifdef __cplusplus
extern "C" {
#endif

/* The event (3, CA_SIMULATION_SWITCH) flips the test mode. */
#define CA_SIMULATION_SWITCH 769

/* Creates "CASS", "CAET" and the thread "CAST"; 0. */
int CAS_Simulation_Init(void);
/* Stops the thread, waits for its end and destroys the semaphores; 0. */
int CAS_Simulation_Exit(void);
/* Queues the message of a key (other keys, or a full queue: nothing); 0. */
int CAS_Simulation_Test(int type, int key, int ignored);
/* Flips the test mode; switching it off hides the simulated widgets and resets the counters.
 * The new mode. */
int CAS_Simulation_switch(void);
/* 1 while the test mode is on. */
int CAS_Simulation_testMode(void);

#ifdef __cplusplus
}
#endif

#endif
