/*
 * Declares a thread interface whose Create takes a name, stack size, entry function and argument,
 * with lifecycle calls after it.
 */
#pragma once

#include "osal/xxx_type_definitions.h"

/* The entry point receives the Argument passed to Create and returns a pointer, the same signature
   pthread uses. */
typedef void_t* (*TRHEAD_FUNCTION)(void_t* Argument);

class BaseThread {
public:
    virtual ~BaseThread() = default;
    virtual XXX_RESULT Create(const char_t* Name, size_t StackSize, TRHEAD_FUNCTION Function, void_t* Argument);
    virtual XXX_RESULT Destroy();
    virtual XXX_RESULT Start();
    virtual XXX_RESULT Pause();
    virtual XXX_RESULT Resume();
    virtual XXX_RESULT Stop();

protected:
    BaseThread() = default;
};
