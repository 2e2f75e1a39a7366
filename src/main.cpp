// The program palk: binds the frame-form manager to the service's pipeline port, names the
// framework's configuration file, hands the start-up to the init container (which
// initialises and starts every registered component, the detection service among them),
// writes the version file and runs the main loop until the process is told to stop.
#include <cstdio>
#include <string>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/Config/configload.h"
#include "KTglobaldef/KTlog.h"
#include "KTglobaldef/initcontainer.h"
#include "KTglobaldef/log/logfile.h"
#include "KTglobaldef/version/versioninfo.h"
#include "frame_form_manager_port.h"

using namespace TovraneSpace;

int main() {
    // Several threads print lines: each leaves in one write, so none runs into another's.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    g_AppType = AppPalk;
    // The service's packet road and start and stop drive the frame-form manager.
    SetFrameFormPort(&FrameFormManagerPort::Instance());
    ConfigLoad::Instance().RegisterJsonFile(InitContainer::Instance().GetConfigPath() + "/system.json");

    const KTErrorDef result = InitContainer::Instance().Init();
    if (result.m_ErrorNo != 0) {
        LogError << "InitContainer init error. " << result << streamEndl;
        InitContainer::Instance().Exit();
        return 1;
    }

    const std::string versionFile =
        GetStringConfig().Get(GetLogConfigKeys().path) + "/" + AppNames[g_AppType] + "_version.json";
    VersionInfo::Instance().SaveFile(versionFile);

    InitContainer::Instance().MainLoop();
    return 0;
}
