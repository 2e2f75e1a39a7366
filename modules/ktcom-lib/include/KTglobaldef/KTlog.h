#pragma once
// Everything a module needs to log through the framework.
#include "KTglobaldef/KTerrordef.h"
#include "KTglobaldef/appcontrol.h"
#include "KTglobaldef/kttimer.h"
#include "KTglobaldef/log/logstream.h"
