#ifndef WENKM_SDDP_SESSION_H
#define WENKM_SDDP_SESSION_H

/* Discovery sockets and the request timer. The answering side's socket is served by
 * the control and discovery proxy thread, the querying side's by the discovery client
 * thread (socket_proxy). Intervals run on a monotonic clock that tests replace. */

#include <stdint.h>

#define SDDP_MODULE_SERVER 1
#define SDDP_MODULE_CLIENT 2
#define SDDP_OPEN_DEVICE_DISCOVERY 1
#define SDDP_CLOSE_DEVICE_DISCOVERY 0
#define SDDP_REQUEST_INTERVAL_MS 3000

int SDDPInit(int Module);
int SDDPUnInit(void);
int SDDPCreateSession(int Port);
int SDDPConnectSession(int Port);
void SDDPCloseSession(void);
int SDDPClientStartDiscoveryDevice(void);
int SDDPClientStopDiscoveryDevice(void);
int SDDPClientDiscoveryDeviceProcess(void);

/* The sockets (0 = none), for the proxy threads. */
int SDDPServerSocketFd(void);
int SDDPClientSocketFd(void);

/* The discovery clock in milliseconds (monotonic); null restores it. For tests. */
typedef uint64_t (*SDDPClockFunc)(void);
void SDDPSetClockFunc(SDDPClockFunc Func);
uint64_t SDDPNowMs(void);

#endif /* WENKM_SDDP_SESSION_H */
