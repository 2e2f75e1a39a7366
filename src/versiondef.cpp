/*
 * Defines the program's version pair, registered under "palk", and its main version text.
 */
#include "versiondef.h"

TovraneSpace::RegVersionInfo regVersionInfo("palk", "v2.0_2022121933");

char g_VrdVersion[4096] = "v2.0.2022121933";
