/*
 * Declares a mutex interface (create, destroy, lock with timeout, unlock) that only subclasses can
 * instantiate.
 */
#pragma once

#include "osal/xxx_type_definitions.h"

class BaseMutex {
public:
    virtual ~BaseMutex() = default;
    virtual XXX_RESULT Create(const char_t* Name);
    virtual XXX_RESULT Destroy();
    virtual XXX_RESULT Lock(long_t Timeout);
    virtual XXX_RESULT Unlock();

protected:
    BaseMutex() = default;
};
