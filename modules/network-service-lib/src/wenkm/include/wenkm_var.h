#ifndef WENKM_VAR_H
#define WENKM_VAR_H

#include "wenkm_types.h"

/* The library's copy of the parameters of the last WENKMInit; read by the packet
 * encoders (device type, local address, vendor and serial number). */
extern WENKMParameterSet WenkmParaCfg;

#endif /* WENKM_VAR_H */
