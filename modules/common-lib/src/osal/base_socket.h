/*
 * Declares a polymorphic byte-channel interface with stream and datagram send/receive, and a
 * socket subclass that adds setup calls (create, bind, listen, accept, connect, options,
 * shutdown). The library's own enums describe family, type, protocol and shutdown direction. The
 * static GetSystem* members take these enums and return int, for use at the system level. Both
 * classes can be constructed only by subclasses.
 */
#pragma once

#include <sys/socket.h>

#include "osal/xxx_type_definitions.h"

// These numbers are the library's own 0-based values, not the system's AF_/SOCK_/IPPROTO_
// constants, so they are not meant to be passed to socket() as they stand.
enum SocketProtocolFamily { SPF_INET = 0, SPF_INET6 = 1, SPF_UNIX = 2 };
enum SocketType { ST_STREEAM = 0, ST_DATAGRAM = 1 };
enum SocketProtocol { SP_DEFAULT = 0, SP_TCP = 1, SP_UDP = 2 };
enum SocketShutdownStyle { SSS_RECEIVE = 0, SSS_SEND = 1, SSS_BOTH = 2 };

// A byte channel.
class BaseCommunication {
public:
    virtual ~BaseCommunication() = default;
    virtual XXX_RESULT Close();
    virtual XXX_RESULT Send(const uint8_t* Buffer, size_t BufferSize, long_t Flags, size_t* Transferred);
    virtual XXX_RESULT Receive(uint8_t* Buffer, size_t BufferSize, long_t Flags, size_t* Transferred);
    virtual XXX_RESULT SendTo(const uint8_t* Buffer, size_t BufferSize, long_t Flags, const sockaddr* To,
                              long_t ToLength, size_t* Transferred);
    virtual XXX_RESULT ReceiveFrom(uint8_t* Buffer, size_t BufferSize, long_t Flags, sockaddr* From,
                                   long_t* FromLength, size_t* Transferred);
    virtual FD_HANDLE GetFDHandle();

protected:
    BaseCommunication() = default;
};

class BaseSocket : public BaseCommunication {
public:
    virtual XXX_RESULT Shutdown(SocketShutdownStyle Style);
    virtual XXX_RESULT Create(SocketProtocolFamily Family, SocketType Type, SocketProtocol Protocol);
    virtual XXX_RESULT Bind(const sockaddr* Name, long_t NameLength);
    virtual XXX_RESULT Open(FD_HANDLE Handle);
    virtual XXX_RESULT Listen(uint32_t MaxPendingConnectionNumber);
    virtual XXX_RESULT Accept(BaseSocket* Socket);
    virtual XXX_RESULT Connect(const sockaddr* Name, long_t NameLength);
    virtual XXX_RESULT SetOption(long_t Level, long_t OptionName, const char_t* OptionValue, long_t OptionLength);
    virtual XXX_RESULT GetOption(long_t Level, long_t OptionName, char_t* OptionValue, long_t* OptionLength);

    static int GetSystemSocketProtocolFamily(SocketProtocolFamily Family);
    static int GetSystemSocketType(SocketType Type);
    static int GetSystemSocketProtocol(SocketProtocol Protocol);

protected:
    // Protected so that only concrete socket classes construct one.
    BaseSocket() = default;
};
