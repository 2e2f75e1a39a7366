#pragma once

// The operating-system layer of the common platform library in one include.

#include "osal/base_process.h"
#include "osal/cross_platform_utils.h"
#include "osal/linux_file.h"
#include "osal/linux_mutex.h"
#include "osal/linux_thread.h"
#include "osal/xxx_memory.h"
#include "osal/xxx_type_definitions.h"
