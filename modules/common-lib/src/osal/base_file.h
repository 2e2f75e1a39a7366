/*
 * Declares a polymorphic file interface with narrow (plain, A) and wide (W) path variants of
 * Create and Open, plus read, write, seek, size, flush and truncate. Instances come only from
 * derived classes, and the virtual destructor lets them be deleted through a BaseFile pointer.
 */
#pragma once

#include "osal/xxx_type_definitions.h"

// The library's file interface; every operation answers XXX_E_NOT_IMPLEMENTED until
// an implementation overrides it.
class BaseFile {
public:
    virtual ~BaseFile() = default;

    virtual XXX_RESULT Create(const char_t* Path, long_t AccessMode, long_t ShareMode, long_t ExtentArgument);
    virtual XXX_RESULT Open(const char_t* Path, long_t AccessMode, long_t ShareMode, long_t ExtentArgument);
    virtual XXX_RESULT CreateA(const char_t* Path, long_t AccessMode, long_t ShareMode, long_t ExtentArgument);
    virtual XXX_RESULT OpenA(const char_t* Path, long_t AccessMode, long_t ShareMode, long_t ExtentArgument);
    virtual XXX_RESULT CreateW(const wchar_t* Path, long_t AccessMode, long_t ShareMode, long_t ExtentArgument);
    virtual XXX_RESULT OpenW(const wchar_t* Path, long_t AccessMode, long_t ShareMode, long_t ExtentArgument);
    virtual XXX_RESULT Close();
    virtual XXX_RESULT Read(uint8_t* Buffer, size_t Size, size_t* Transferred);
    virtual XXX_RESULT Write(const uint8_t* Buffer, size_t Size, size_t* Transferred);
    virtual XXX_RESULT Seek(long_t SeekMethod, int64_t Offset);
    // Size answers a plain count rather than an XXX_RESULT, so it has no channel for reporting an
    // error.
    virtual uint64_t Size() const;
    virtual XXX_RESULT Flush();
    virtual XXX_RESULT Truncate(uint64_t FileLength);

protected:
    // Protected so that only subclasses construct a BaseFile.
    BaseFile() = default;
};
