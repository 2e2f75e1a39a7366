#pragma once

#include "KTglobaldef/version/versioninfo.h"

// The program's version pair ("palk", "v2.0_2022121933"), registered during static
// initialisation; the only pair palk registers.
extern TovraneSpace::RegVersionInfo regVersionInfo;

// The main version text, logged by the service and written to palk_version.txt.
extern char g_VrdVersion[4096];
