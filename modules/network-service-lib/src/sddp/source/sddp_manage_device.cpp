/*
 * Keeps the querying side's discovered devices in a doubly linked list in order of discovery, each
 * with the discovery-clock time of its last answer. SDDPAddDevice appends a new address and
 * notifies the application, and SDDPUpdateDeviceTime refreshes a known one.
 * SDDPDeviceTimeOutProcess removes devices silent too long through SDDPRemoveDevice. Every call
 * takes one recursive mutex. This lets the timeout pass call the remover, and lets the notify
 * callback, which runs with the lock held, read the list.
 */
#include "sddp_manage_device.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common_log.h"
#include "sddp_session.h"

namespace {

std::recursive_mutex s_DeviceMutex;
ManageDeviceListHead* s_ManageDeviceList = nullptr;
NotifyDeviceFunc g_SDDPNotifyDevice = nullptr;

// Addresses are compared over at most WENKM_IP_ADDRESS_SIZE bytes; a missing list or address finds
// nothing.
ManageDeviceInfoType* FindLocked(const char* address) {
    if (s_ManageDeviceList == nullptr || address == nullptr) return nullptr;
    for (ManageDeviceInfoType* e = s_ManageDeviceList->ListFirst; e != nullptr; e = e->Next) {
        if (std::strncmp(e->DeviceInfo.IPAddress, address, WENKM_IP_ADDRESS_SIZE) == 0) return e;
    }
    return nullptr;
}

// Called with s_DeviceMutex held; the third argument is always null.
void Notify(int operation, const DeviceInfoType* device) {
    if (g_SDDPNotifyDevice != nullptr) {
        g_SDDPNotifyDevice(operation, device, nullptr);
    }
}

}  // namespace

int SDDPRegisterNotifyDeviceFunc(NotifyDeviceFunc Func) {
    // Under the device lock, so the callback is not swapped during a notification.
    std::lock_guard<std::recursive_mutex> lock(s_DeviceMutex);
    g_SDDPNotifyDevice = Func;
    return WENKM_OK;
}

int SDDPManageDeviceInit(void) {
    std::lock_guard<std::recursive_mutex> lock(s_DeviceMutex);
    // Repeated initialisation keeps the list and its devices.
    if (s_ManageDeviceList == nullptr) {
        s_ManageDeviceList = static_cast<ManageDeviceListHead*>(std::calloc(1, sizeof(ManageDeviceListHead)));
        if (s_ManageDeviceList == nullptr) return WENKM_MALLOC_FAILED;
    }
    return WENKM_OK;
}

int SDDPManageDeviceUnInit(void) {
    std::lock_guard<std::recursive_mutex> lock(s_DeviceMutex);
    if (s_ManageDeviceList == nullptr) return WENKM_POINT_NULL;
    ManageDeviceInfoType* e = s_ManageDeviceList->ListFirst;
    // Entries are freed without notifying the callback, and the callback stays registered.
    while (e != nullptr) {
        ManageDeviceInfoType* next = e->Next;
        std::free(e);
        e = next;
    }
    std::free(s_ManageDeviceList);
    s_ManageDeviceList = nullptr;
    return WENKM_OK;
}

int SDDPISSameDevice(const DeviceInfoType* Device) {
    std::lock_guard<std::recursive_mutex> lock(s_DeviceMutex);
    return (Device != nullptr && FindLocked(Device->IPAddress) != nullptr) ? WENKM_SAME_DEVICE : WENKM_OK;
}

int SDDPAddDevice(const DeviceInfoType* Device) {
    std::lock_guard<std::recursive_mutex> lock(s_DeviceMutex);
    if (Device == nullptr || s_ManageDeviceList == nullptr) return WENKM_POINT_NULL;
    // A known address is neither refreshed nor announced again; its time changes only through
    // SDDPUpdateDeviceTime.
    if (FindLocked(Device->IPAddress) != nullptr) return WENKM_OK;
    ManageDeviceInfoType* e = static_cast<ManageDeviceInfoType*>(std::calloc(1, sizeof(ManageDeviceInfoType)));
    if (e == nullptr) return WENKM_MALLOC_FAILED;
    e->DeviceInfo = *Device;
    // The copy's address is cut to end within the field, so later comparisons and logs stop inside
    // it.
    e->DeviceInfo.IPAddress[WENKM_IP_ADDRESS_SIZE - 1] = '\0';
    e->TimeMs = SDDPNowMs();
    e->Prev = s_ManageDeviceList->ListTail;
    if (s_ManageDeviceList->ListTail != nullptr) {
        s_ManageDeviceList->ListTail->Next = e;
    } else {
        s_ManageDeviceList->ListFirst = e;
    }
    s_ManageDeviceList->ListTail = e;
    WENKM_LOG("[SDDP]Discovery new device %s\n", e->DeviceInfo.IPAddress);
    // Runs after the entry is linked but before DeviceNumber counts it. SDDPGetDeviceNumber called
    // from the callback therefore gives the old count while the list already holds the entry.
    Notify(WENKM_ADD_DEVICE, &e->DeviceInfo);
    s_ManageDeviceList->DeviceNumber += 1;
    return WENKM_OK;
}

int SDDPRemoveDevice(const char* IPAddress) {
    std::lock_guard<std::recursive_mutex> lock(s_DeviceMutex);
    if (s_ManageDeviceList == nullptr) return WENKM_POINT_NULL;
    ManageDeviceInfoType* e = FindLocked(IPAddress);
    if (e == nullptr) {
        WENKM_LOG("[SDDP]Can not find ip address %s is time out\n", IPAddress != nullptr ? IPAddress : "");
        return WENKM_OK;
    }
    if (e->Prev != nullptr) e->Prev->Next = e->Next; else s_ManageDeviceList->ListFirst = e->Next;
    if (e->Next != nullptr) e->Next->Prev = e->Prev; else s_ManageDeviceList->ListTail = e->Prev;
    WENKM_LOG("[SDDP]Delete device %s\n", e->DeviceInfo.IPAddress);
    // The entry is already unlinked but still counted while the callback runs. It is freed after
    // the callback returns, so the callback must not keep the pointer.
    Notify(WENKM_DELETE_DEVICE, &e->DeviceInfo);
    s_ManageDeviceList->DeviceNumber -= 1;
    std::free(e);
    return WENKM_OK;
}

int SDDPGetDeviceNumber(void) {
    std::lock_guard<std::recursive_mutex> lock(s_DeviceMutex);
    return s_ManageDeviceList == nullptr ? 0 : s_ManageDeviceList->DeviceNumber;
}

int SDDPGetDeviceInfo(DeviceInfoType* DeviceInfo, int DeviceNumber) {
    std::lock_guard<std::recursive_mutex> lock(s_DeviceMutex);
    if (s_ManageDeviceList == nullptr || DeviceInfo == nullptr) return WENKM_POINT_NULL;
    if (s_ManageDeviceList->ListFirst == nullptr || DeviceNumber <= 0) return WENKM_OK;
    // The caller's array must hold DeviceNumber entries. All are cleared, then filled in discovery
    // order: with 3 devices and DeviceNumber 5, slots 3 and 4 stay zero. An empty list, or
    // DeviceNumber of 0 or less, leaves the array untouched.
    std::memset(DeviceInfo, 0, sizeof(DeviceInfoType) * static_cast<size_t>(DeviceNumber));
    int i = 0;
    for (ManageDeviceInfoType* e = s_ManageDeviceList->ListFirst; e != nullptr && i < DeviceNumber; e = e->Next) {
        DeviceInfo[i++] = e->DeviceInfo;
    }
    return WENKM_OK;
}

int SDDPUpdateDeviceTime(const DeviceInfoType* Device) {
    std::lock_guard<std::recursive_mutex> lock(s_DeviceMutex);
    // An unknown or null device is ignored and still gives 0.
    ManageDeviceInfoType* e = Device == nullptr ? nullptr : FindLocked(Device->IPAddress);
    if (e != nullptr) e->TimeMs = SDDPNowMs();
    return WENKM_OK;
}

int SDDPDeviceTimeOutProcess(void) {
    std::lock_guard<std::recursive_mutex> lock(s_DeviceMutex);
    if (s_ManageDeviceList == nullptr) return WENKM_POINT_NULL;
    const uint64_t now = SDDPNowMs();
    ManageDeviceInfoType* e = s_ManageDeviceList->ListFirst;
    while (e != nullptr) {
        // Taken first, because removing e frees it.
        ManageDeviceInfoType* next = e->Next;
        // Strictly over 9,000 ms: a device heard at 1,000 expires at now 10,001 but not at 10,000.
        // A time not before now, as after a test clock is set back, never expires.
        if (e->TimeMs < now && now - e->TimeMs > SDDP_DEVICE_TIMEOUT_MS) {
            char address[WENKM_IP_ADDRESS_SIZE];
            // Copied out because SDDPRemoveDevice frees the entry it is read from. The recursive
            // mutex lets that nested call lock again.
            std::memcpy(address, e->DeviceInfo.IPAddress, sizeof(address));
            WENKM_LOG("[SDDP]Device ip address %s is time out\n", address);
            SDDPRemoveDevice(address);
        }
        e = next;
    }
    return WENKM_OK;
}
