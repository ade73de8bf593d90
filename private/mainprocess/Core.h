// The camera core's one owner of its state: the flat interface makes it on
// cc_api_init and drops it at cc_api_uninit; each module's state is a member
// made with the collaborators it works with. A test makes a Core (or the
// module alone) with collaborators of its own in place of the product's.
//
// One Core lives at a time; the modules' flat functions work on its members.
#pragma once

#include "bases/common/host_lookup.h"
#include "private/mainprocess/DeviceStatus.h"
#include "private/mainprocess/jwttoken/ServerLookup.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/setup/Register.h"

class Core {
public:
    struct Links {
        // Name lookups that keep failing ask for a new address.
        CoreNet::RenewIpHook renewIp = nullptr;
        // The board's resolver when null.
        CoreNet::Resolver resolve = nullptr;
        CoreNet::ResolverRelease release = nullptr;
        // A registration that stored an account has the state machine log in again.
        int (*reapplyProfile)() = nullptr;
        // The connected Wi-Fi network's name to the cloud (null: the settings report's).
        int (*saveWifi)(const char* name) = nullptr;
    };
    // The product's collaborators: the product table's IP renewal, the
    // board's resolver and the core state machine's log-in.
    static Links ProductLinks();

    explicit Core(const Links& links = ProductLinks());
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // The Core that lives now, or null.
    static Core* Live();

    CoreNet::CHostLookup& HostLookup() { return m_hostLookup; }

private:
    // First made, last dropped: the other modules read the device's record.
    CDeviceInfo m_info;
    CDeviceStatus m_status;
    CoreNet::CHostLookup m_hostLookup;
    CLookupPacing m_lookupPacing;
    CRegistration m_registration;
};

// The flat interface's Core: made when none lives (0), kept when one does
// (1); dropped only when the flat interface made it.
int CoreMake();
void CoreDrop();
