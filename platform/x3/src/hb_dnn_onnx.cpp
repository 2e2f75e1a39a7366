#include "hb_dnn_kinds.h"

namespace hbmedia {
std::unique_ptr<KindRunner> MakeOnnxRunner(const hbdnn::ModelFile &) { return nullptr; }
}  // namespace hbmedia
