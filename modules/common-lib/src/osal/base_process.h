/*
 * Declares a process interface with lifecycle operations, and a Linux subclass that only
 * redeclares the static GetCurrentId.
 */
#pragma once

#include "osal/xxx_type_definitions.h"

class BaseProcess {
public:
    virtual ~BaseProcess() = default;
    virtual XXX_RESULT Create(const char_t* Name, char_t* Arguments);
    virtual XXX_RESULT Destroy();
    virtual XXX_RESULT Start();
    virtual XXX_RESULT Stop();

    // The process id.
    static long_t GetCurrentId();

protected:
    BaseProcess() = default;
};

class LinuxProcess : public BaseProcess {
public:
    LinuxProcess() = default;
    ~LinuxProcess() override = default;
    // This static hides the base one rather than overriding it. Both return the same id because
    // the base definition forwards here.
    static long_t GetCurrentId();
};
