#ifndef WENKM_SDDP_MANAGE_DEVICE_H
#define WENKM_SDDP_MANAGE_DEVICE_H

/* The querying side's list of devices heard, in order of discovery, keyed by address
 * text. The discovery thread changes it and the application's threads read it, all
 * under one lock; the device callback runs on the discovery thread with the lock held
 * (it may read the list). Times come from the discovery clock (sddp_session). */

#include <stdint.h>

#include "wenkm_types.h"

typedef struct tagManageDeviceInfoType {
    DeviceInfoType DeviceInfo;
    uint64_t TimeMs; /* the discovery clock at the device's last answer */
    struct tagManageDeviceInfoType* Prev;
    struct tagManageDeviceInfoType* Next;
} ManageDeviceInfoType;

typedef struct tagManageDeviceListHead {
    int DeviceNumber;
    ManageDeviceInfoType* ListTail;
    ManageDeviceInfoType* ListFirst;
} ManageDeviceListHead;

#define SDDP_DEVICE_TIMEOUT_MS 9000

int SDDPManageDeviceInit(void);
int SDDPManageDeviceUnInit(void);
int SDDPISSameDevice(const DeviceInfoType* Device);
int SDDPAddDevice(const DeviceInfoType* Device);
int SDDPRemoveDevice(const char* IPAddress);
int SDDPGetDeviceNumber(void);
int SDDPGetDeviceInfo(DeviceInfoType* DeviceInfo, int DeviceNumber);
int SDDPUpdateDeviceTime(const DeviceInfoType* Device);
int SDDPDeviceTimeOutProcess(void);
int SDDPRegisterNotifyDeviceFunc(NotifyDeviceFunc Func);

#endif /* WENKM_SDDP_MANAGE_DEVICE_H */
