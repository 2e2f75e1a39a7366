#ifndef WENKM_SOCKET_ERROR_H
#define WENKM_SOCKET_ERROR_H

#include "socket_types.h"

/* The socket code of the current errno (25 and one warning line for others). */
int SocketGetErrorCode(void);

/* The same for a given error number. */
int SocketMapErrorNumber(int ErrorNumber);

#endif /* WENKM_SOCKET_ERROR_H */
