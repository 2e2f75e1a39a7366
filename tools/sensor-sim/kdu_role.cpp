// The simulator's KDU role on the device network library, through wenkm_peer: the image
// stream server on the sensor's stream port and the control server on that port + 2, as
// a sensor module runs them.
#include <vector>

#include "peer.h"
#include "sensor_sim.h"
#include "wenkm_api.h"

namespace sensorsim {

namespace {

class WenkmKduRole : public KduRole {
public:
    ~WenkmKduRole() override { Stop(); }

    bool Start(const std::string& BindAddress, int StipPort, std::function<void(const std::string&)> Print,
               std::string* Error) override {
        wenkm_peer::Options options;
        options.role = 1;  // KDU
        options.server_ip = BindAddress;
        options.local_ip = BindAddress;
        options.base = StipPort;
        const int rc = wenkm_peer::Start(options, std::move(Print));
        if (rc != 0) {
            if (Error != nullptr) *Error = "WENKMInit failed, code " + std::to_string(rc);
            return false;
        }
        m_Running = true;
        return true;
    }

    void Stop() override {
        if (m_Running) wenkm_peer::Stop();
        m_Running = false;
    }

    bool SendRawFrame(const uint8_t* Packet, size_t Size) override {
        if (Size > 0x7FFFFFFF) return false;
        std::vector<unsigned char> frame(Packet, Packet + Size);  // the library takes a writable buffer
        return APIRealSendFrame(frame.data(), static_cast<int>(Size)) == 0;
    }

private:
    bool m_Running = false;
};

}  // namespace

std::unique_ptr<KduRole> NewWenkmKduRole() { return std::make_unique<WenkmKduRole>(); }

}  // namespace sensorsim
