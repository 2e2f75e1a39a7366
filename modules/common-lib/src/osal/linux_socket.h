#pragma once

#include "osal/base_socket.h"

// Option table of SetOption (level, option -> effect; the value is read from
// OptionValue in the width the option needs, OptionLength is not looked at):
//   1,1  one byte: non-zero sets O_NONBLOCK (zero changes nothing)
//   1,2  int ms: SO_SNDTIMEO          1,3  int ms: SO_RCVTIMEO
//   1,4  int: SO_SNDBUF               1,5  int: SO_RCVBUF
//   1,6  one byte: SO_REUSEADDR       1,7  struct linger (8 bytes): SO_LINGER
//   1,8  one byte: SO_BROADCAST       2,100 one byte: TCP_NODELAY
// Anything else, or a null value: XXX_E_INVALID_ARGUMENT.
enum {
    XXX_SOCKET_LEVEL_SOCKET = 1,
    XXX_SOCKET_LEVEL_TCP = 2,
    XXX_SOCKET_OPTION_NONBLOCK = 1,
    XXX_SOCKET_OPTION_SEND_TIMEOUT = 2,
    XXX_SOCKET_OPTION_RECEIVE_TIMEOUT = 3,
    XXX_SOCKET_OPTION_SEND_BUFFER = 4,
    XXX_SOCKET_OPTION_RECEIVE_BUFFER = 5,
    XXX_SOCKET_OPTION_REUSE_ADDRESS = 6,
    XXX_SOCKET_OPTION_LINGER = 7,
    XXX_SOCKET_OPTION_BROADCAST = 8,
    XXX_SOCKET_OPTION_TCP_NODELAY = 100,
};

class LinuxSocket : public BaseSocket {
public:
    LinuxSocket();
    // Does not close the socket: the owner calls Close.
    ~LinuxSocket() override;

    XXX_RESULT Close() override;
    XXX_RESULT Send(const uint8_t* Buffer, size_t BufferSize, long_t Flags, size_t* Transferred) override;
    XXX_RESULT Receive(uint8_t* Buffer, size_t BufferSize, long_t Flags, size_t* Transferred) override;
    XXX_RESULT SendTo(const uint8_t* Buffer, size_t BufferSize, long_t Flags, const sockaddr* To, long_t ToLength,
                      size_t* Transferred) override;
    XXX_RESULT ReceiveFrom(uint8_t* Buffer, size_t BufferSize, long_t Flags, sockaddr* From, long_t* FromLength,
                           size_t* Transferred) override;
    FD_HANDLE GetFDHandle() override;

    XXX_RESULT Shutdown(SocketShutdownStyle Style) override;
    XXX_RESULT Create(SocketProtocolFamily Family, SocketType Type, SocketProtocol Protocol) override;
    XXX_RESULT Bind(const sockaddr* Name, long_t NameLength) override;
    XXX_RESULT Open(FD_HANDLE Handle) override;
    XXX_RESULT Listen(uint32_t MaxPendingConnectionNumber) override;
    XXX_RESULT Accept(BaseSocket* Socket) override;
    XXX_RESULT Connect(const sockaddr* Name, long_t NameLength) override;
    XXX_RESULT SetOption(long_t Level, long_t OptionName, const char_t* OptionValue, long_t OptionLength) override;
    XXX_RESULT GetOption(long_t Level, long_t OptionName, char_t* OptionValue, long_t* OptionLength) override;

    // The descriptor, -1 when none is held.
    long_t GetDescriptor() const { return m_Socket; }
    // The peer address of the last Accept.
    const sockaddr& GetAcceptedAddress() const { return m_Address; }

    // Socket handles carry the descriptor number.
    static FD_HANDLE ToHandle(long_t Descriptor) {
        return reinterpret_cast<FD_HANDLE>(static_cast<intptr_t>(Descriptor));
    }
    static long_t FromHandle(FD_HANDLE Handle) { return static_cast<long_t>(reinterpret_cast<intptr_t>(Handle)); }

    static int GetSystemShutdownStyle(SocketShutdownStyle Style);

private:
    long_t m_Socket;
    sockaddr m_Address;
};

typedef LinuxSocket XXX_Socket;
