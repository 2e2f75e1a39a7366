#pragma once

#include <functional>
#include <string>

#include "KTglobaldef/KTerrordef.h"

namespace TovraneSpace {

// A named long-lived piece of the program, driven by the init container through
// Init, ResetWatchDog, Start, SecLoop (about once a second), DogTimeOut/IsRestart
// (once a second), PreExit and Exit.
class BaseInit {
public:
    explicit BaseInit(const std::string& name) : m_Name(name) {}
    virtual ~BaseInit() = default;

    virtual KTErrorDef Init() = 0;
    virtual void Start() {}
    virtual void PreExit() {}
    virtual void Exit() = 0;
    virtual void SecLoop() {}
    virtual bool DogTimeOut() { return true; }
    virtual bool IsRestart() { return false; }
    virtual void ResetWatchDog() {}

    const std::string& GetName() const { return m_Name; }

protected:
    std::string m_Name;
};

using FuncRegisterInit = std::function<void()>;

// Static registration object: a program defines one next to each component.
class RegisterInit {
public:
    RegisterInit() {}
    explicit RegisterInit(BaseInit& init);
    explicit RegisterInit(BaseInit* init);
    // Calls the function at once; an empty function throws std::bad_function_call.
    explicit RegisterInit(FuncRegisterInit& func);
    explicit RegisterInit(const FuncRegisterInit& func);
};

}  // namespace TovraneSpace
