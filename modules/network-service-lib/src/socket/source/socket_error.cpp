/*
 * Turns errno values into the library's SOCKET_* codes. Values without a case are logged as a
 * warning and collapse to SOCKET_OTHER_CODE.
 */
#include "socket_error.h"

#include <cerrno>

#include "socket_log.h"

int SocketMapErrorNumber(int ErrorNumber) {
    switch (ErrorNumber) {
        case EPERM: return SOCKET_EPERM;
        case EBADF: return SOCKET_SOCKET_VALID;
        case EAGAIN: return SOCKET_EAGAIN;
        case EFAULT: return SOCKET_EFAULT;
        case EINVAL: return SOCKET_EINVAL;
        case ENOTSOCK: return SOCKET_ENOTSOCK;
        case ENOPROTOOPT: return SOCKET_ENOPROTOOPT;
        case EAFNOSUPPORT: return SOCKET_EAFNOSUPPOR;
        case EADDRINUSE: return SOCKET_EADDRINUSE;
        case EADDRNOTAVAIL: return SOCKET_IP_ADDRESS_VALID;
        case ENETUNREACH: return SOCKET_ENETUNREACH;
        case EISCONN: return SOCKET_EISCONN;
        case ETIMEDOUT: return SOCKET_ETIMEDOUT;
        case ECONNREFUSED: return SOCKET_ECONNREFUSED;
        case EALREADY: return SOCKET_EALREADY;
        case EINPROGRESS: return SOCKET_EINPROGRESS;
        default:
            SOCKET_LOG_LEVEL(LOG_LEVEL_WARNING, "Other error code is %d\n", ErrorNumber);
            return SOCKET_OTHER_CODE;
    }
}

// Reads errno when called, so it must run right after the failing system call, before logging or
// any other call can change errno.
int SocketGetErrorCode(void) { return SocketMapErrorNumber(errno); }
