/*
 * Defines WenkmParaCfg, zero-initialized, which WENKMInit overwrites whole.
 */
#include "wenkm_var.h"

WENKMParameterSet WenkmParaCfg = {};
