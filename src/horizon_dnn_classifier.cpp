/*
 * Runs a detection network on the board's neural-network runtime for one channel. Init reads
 * config.json and model.bin from the model directory and checks the model's MD5 against the
 * config. It loads per-class score and overlap thresholds and allocates one cached buffer per
 * tensor. It also checks that input 0 takes three-byte pixels and that output 0 holds nine floats
 * per stride-grid cell. Inference scales a frame into the top-left corner of input 0 and runs the
 * network. It then decodes each cell into per-class boxes, keeps the best of overlapping boxes per
 * class, and converts them to object records. Init must succeed before Inference is called.
 */
#include "horizon_dnn_classifier.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <json/json.h>
#include <opencv2/imgproc.hpp>

#include "KTglobaldef/log/logstream.h"
#include "osal/file_md5.h"

using TovraneSpace::streamEndl;

namespace {

// GenerateGridsAndStride lays cells out in this stride order, and decoding pairs cell k of output
// 0 with the k-th entry.
std::vector<int> g_Strides = {8, 16, 32};

constexpr size_t kPathLimit = 4095;
// Byte value that fills the model input outside the scaled frame.
constexpr uint8_t kPadValue = 114;

// Default clock for the phase timings, in microseconds.
uint64_t WallClockMicros() {
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}

bool Exists(const char* Path) {
    struct stat st;
    return stat(Path, &st) == 0;
}

// "%s/%s" limited to kPathLimit characters.
std::string JoinPath(const char* Dir, const char* Name) {
    char buffer[kPathLimit + 1];
    std::snprintf(buffer, sizeof(buffer), "%s/%s", Dir, Name);
    // snprintf cuts a longer result to kPathLimit characters and still terminates it.
    return buffer;
}

// A clock that went backwards gives 0, which RecordTiming treats as a sample to skip.
uint64_t Elapsed(uint64_t From, uint64_t To) { return To > From ? To - From : 0; }

}  // namespace

void FreeAll(std::vector<hbDNNTensor>& Tensors, int TensorCount, int FreeCount) {
    // Frees only the first FreeCount tensors, bounded by the tensor count and the vector size, so
    // a partly allocated set frees only what it got.
    const int count = std::min({TensorCount, FreeCount, static_cast<int>(Tensors.size())});
    for (int i = 0; i < count; ++i) hbSysFreeMem(&Tensors[i].sysMem[0]);
}

HorizonDnnClassifier::HorizonDnnClassifier()
    : m_ChannelIndex(0),
      m_ImageWidth(0),
      m_ImageHeight(0),
      m_ClassProbThreshold{},
      m_ClassIouThreshold{},
      m_PackedDnnHandle(nullptr),
      m_DnnHandle(nullptr),
      m_InputCount(0),
      m_OutputCount(0),
      m_MinInferenceTime(0),
      m_MaxInferenceTime(0),
      m_InferenceCount(0),
      m_PreProcessTotalTimeList{},
      m_InferenceTotalTimeList{},
      m_PostProcessTotalTimeList{},
      m_Scale(0.0),
      m_ModelInputWidth(0),
      m_ModelInputHeight(0),
      m_Clock(WallClockMicros) {}

HorizonDnnClassifier::~HorizonDnnClassifier() {}

// Outputs are freed first, then inputs, then the packed handle. The counts and vectors are reset,
// so a second Release frees nothing a second time.
void HorizonDnnClassifier::Release(int FreeInputs, int FreeOutputs) {
    FreeAll(m_OutputTensors, m_OutputCount, FreeOutputs);
    FreeAll(m_InputTensors, m_InputCount, FreeInputs);
    if (m_PackedDnnHandle != nullptr) hbDNNRelease(m_PackedDnnHandle);
    m_PackedDnnHandle = nullptr;
    m_DnnHandle = nullptr;
    m_InputCount = 0;
    m_OutputCount = 0;
    m_InputTensors.clear();
    m_OutputTensors.clear();
}

XXX_RESULT HorizonDnnClassifier::Init(const char* ModelConfigPath, int ChannelIndex, int ImageWidth, int ImageHeight) {
    LogInfo << "Init, ModelConfigPath: " << ModelConfigPath << ", ChannelIndex: " << ChannelIndex
            << ", ImageWidth: " << ImageWidth << ", ImageHeight" << ImageHeight << streamEndl;
    const std::string configPath = JoinPath(ModelConfigPath, "config.json");
    const std::string modelPath = JoinPath(ModelConfigPath, "model.bin");
    if (ReadConfig(configPath.c_str(), modelPath.c_str()) != 0) {
        LogError << "Init, channel: " << ChannelIndex << ", ReadConfig failed" << streamEndl;
        return XXX_E_FAIL;
    }

    const char* modelFiles[1] = {modelPath.c_str()};
    // On failure the handle is set to null, so Release does not pass a half-made handle to
    // hbDNNRelease.
    int32_t ret = hbDNNInitializeFromFiles(&m_PackedDnnHandle, modelFiles, 1);
    if (ret != 0) {
        m_PackedDnnHandle = nullptr;
        LogError << "Init, channel: " << ChannelIndex << ", hbDNNInitializeFromFiles failed, return code: " << ret
                 << streamEndl;
        return XXX_E_FAIL;
    }
    const char** modelNames = nullptr;
    int32_t modelCount = 0;
    ret = hbDNNGetModelNameList(&modelNames, &modelCount, m_PackedDnnHandle);
    if (ret != 0) {
        LogError << "Init, channel: " << ChannelIndex << ", hbDNNGetModelNameList failed, return code: " << ret
                 << streamEndl;
        Release(0, 0);
        return XXX_E_FAIL;
    }
    if (modelCount < 1) {
        LogError << "Init, channel: " << ChannelIndex << ", hbDNNGetModelNameList failed, model count: "
                 << modelCount << streamEndl;
        Release(0, 0);
        return XXX_E_FAIL;
    }
    // Only the first model in the packed file is used.
    ret = hbDNNGetModelHandle(&m_DnnHandle, m_PackedDnnHandle, modelNames[0]);
    if (ret != 0) {
        LogError << "Init, channel: " << ChannelIndex << ", hbDNNGetModelHandle failed, return code: " << ret
                 << streamEndl;
        Release(0, 0);
        return XXX_E_FAIL;
    }
    int32_t inputCount = 0, outputCount = 0;
    const int32_t inRet = hbDNNGetInputCount(&inputCount, m_DnnHandle);
    const int32_t outRet = hbDNNGetOutputCount(&outputCount, m_DnnHandle);
    if (inRet != 0 || outRet != 0) {
        LogError << "Init, channel: " << ChannelIndex
                 << ", hbDNNGetInputCount or hbDNNGetOutputCount failed, return code: " << inRet << "/" << outRet
                 << streamEndl;
        Release(0, 0);
        return XXX_E_FAIL;
    }
    m_InputCount = inputCount;
    m_OutputCount = outputCount;
    // A negative count from the runtime gives an empty vector.
    m_InputTensors.assign(std::max(inputCount, 0), hbDNNTensor());
    m_OutputTensors.assign(std::max(outputCount, 0), hbDNNTensor());

    for (int i = 0; i < m_InputCount; ++i) {
        hbDNNTensor& t = m_InputTensors[i];
        ret = hbDNNGetInputTensorProperties(&t.properties, m_DnnHandle, i);
        if (ret != 0) {
            LogError << "Init, channel: " << ChannelIndex << ", hbDNNGetInputTensorProperties failed, return code: "
                     << ret << streamEndl;
            // Release(i, 0) frees inputs 0 to i-1, which have buffers; input i has none yet.
            Release(i, 0);
            return XXX_E_FAIL;
        }
        ret = hbSysAllocCachedMem(&t.sysMem[0], static_cast<uint32_t>(t.properties.alignedByteSize));
        if (ret != 0) {
            LogError << "Init, channel: " << ChannelIndex << ", input hbSysAllocCachedMem failed, return code: "
                     << ret << streamEndl;
            Release(i, 0);
            return XXX_E_FAIL;
        }
        // The aligned shape is set to the valid shape and the type to RGB. This matches how
        // Inference fills the buffer: rows of width × 3 bytes.
        t.properties.alignedShape = t.properties.validShape;
        t.properties.tensorType = HB_DNN_IMG_TYPE_RGB;
    }

    int height = 0, width = 0, channels = 0;
    if (m_InputCount > 0) {
        const hbDNNTensorProperties& p = m_InputTensors[0].properties;
        const int32_t* dims = p.validShape.dimensionSize;
        // NHWC gives dimensions as batch, height, width, channels; NCHW gives batch, channels,
        // height, width.
        if (p.tensorLayout == HB_DNN_LAYOUT_NHWC) {
            height = dims[1], width = dims[2], channels = dims[3];
        } else if (p.tensorLayout == HB_DNN_LAYOUT_NCHW) {
            channels = dims[1], height = dims[2], width = dims[3];
        } else {
            LogError << "Init, channel: " << ChannelIndex << ", unknown tensor layout: " << p.tensorLayout
                     << streamEndl;
            Release(m_InputCount, 0);
            return XXX_E_FAIL;
        }
    }
    // The frame is written as rows of three bytes a pixel: input 0 must hold them.
    const uint64_t inputNeed = static_cast<uint64_t>(std::max(height, 0)) * static_cast<uint64_t>(std::max(width, 0)) * 3u;
    const uint32_t inputHave = m_InputCount > 0 ? m_InputTensors[0].sysMem[0].memSize : 0;
    if (m_InputCount < 1 || channels != 3) {
        LogError << "Init, channel: " << ChannelIndex << ", input 0 channels: " << channels << ", expected: 3"
                 << streamEndl;
        Release(m_InputCount, 0);
        return XXX_E_FAIL;
    }
    // For a 640 × 640 input, the need is 640 × 640 × 3 = 1,228,800 bytes, computed in 64 bits. A
    // smaller buffer is refused before any write.
    if (height < 1 || width < 1 || inputHave < inputNeed) {
        LogError << "Init, channel: " << ChannelIndex << ", input 0 buffer size: " << inputHave
                 << ", expected at least: " << static_cast<unsigned long>(inputNeed) << " (" << height << " x "
                 << width << " x 3)" << streamEndl;
        Release(m_InputCount, 0);
        return XXX_E_FAIL;
    }
    // Inference writes only the scaled corner, so the rest of this area keeps the pad value
    // between frames.
    std::memset(m_InputTensors[0].sysMem[0].virAddr, kPadValue, static_cast<size_t>(inputNeed));

    for (int j = 0; j < m_OutputCount; ++j) {
        hbDNNTensor& t = m_OutputTensors[j];
        ret = hbDNNGetOutputTensorProperties(&t.properties, m_DnnHandle, j);
        if (ret != 0) {
            LogError << "Init, channel: " << ChannelIndex << ", hbDNNGetOutputTensorProperties failed, return code: "
                     << ret << streamEndl;
            // Release(m_InputCount, j) frees every input and outputs 0 to j-1.
            Release(m_InputCount, j);
            return XXX_E_FAIL;
        }
        ret = hbSysAllocCachedMem(&t.sysMem[0], static_cast<uint32_t>(t.properties.alignedByteSize));
        if (ret != 0) {
            LogError << "Init, channel: " << ChannelIndex << ", output hbSysAllocCachedMem failed, return code: "
                     << ret << streamEndl;
            Release(m_InputCount, j);
            return XXX_E_FAIL;
        }
    }

    std::vector<GridAndStride> grid;
    // For example, a 640 × 640 input gives 80 × 80 + 40 × 40 + 20 × 20 = 8400 cells.
    GenerateGridsAndStride(width, height, g_Strides, grid);
    // Decoding reads 9 floats a grid cell from output 0.
    const uint64_t outputNeed = static_cast<uint64_t>(grid.size()) * kValuesPerCell * sizeof(float);
    // Output 0 is read as plain floats, so any other element type is refused.
    const int32_t outputType = m_OutputCount > 0 ? m_OutputTensors[0].properties.tensorType : -1;
    const uint32_t outputHave = m_OutputCount > 0 ? m_OutputTensors[0].sysMem[0].memSize : 0;
    if (outputType != HB_DNN_TENSOR_TYPE_F32) {
        LogError << "Init, channel: " << ChannelIndex << ", output 0 tensor type: " << outputType
                 << ", expected: " << HB_DNN_TENSOR_TYPE_F32 << streamEndl;
        Release(m_InputCount, m_OutputCount);
        return XXX_E_FAIL;
    }
    if (outputHave < outputNeed) {
        LogError << "Init, channel: " << ChannelIndex << ", output 0 buffer size: " << outputHave
                 << ", expected at least: " << static_cast<unsigned long>(outputNeed) << " ("
                 << static_cast<unsigned long>(grid.size()) << " cells x 9 floats)" << streamEndl;
        Release(m_InputCount, m_OutputCount);
        return XXX_E_FAIL;
    }

    m_ChannelIndex = ChannelIndex;
    m_ImageWidth = ImageWidth;
    m_ImageHeight = ImageHeight;
    m_ModelInputWidth = width;
    m_ModelInputHeight = height;
    m_GridStrides.swap(grid);
    // Picks the single factor that keeps the frame's aspect ratio and fits the input. A 1280 × 720
    // frame into 640 × 640 gives min(0.5, 0.889) = 0.5, so the frame becomes 640 × 360. Box
    // corners are divided by 0.5 on the way back.
    m_Scale = std::min(static_cast<double>(width) / ImageWidth, static_cast<double>(height) / ImageHeight);
    // One proposal list per class, refilled by each decode.
    m_PickedClassProposals.resize(kClassCount);
    LogInfo << "HorizonDnnClassifier init succeeded" << streamEndl;
    return 0;
}

XXX_RESULT HorizonDnnClassifier::Deinit() {
    Release(m_InputCount, m_OutputCount);
    return 0;
}

XXX_RESULT HorizonDnnClassifier::ReadConfig(const char* ModelConfigFilePath, const char* ModelFilePath) {
    if (!Exists(ModelConfigFilePath)) {
        LogError << "ReadConfig, config file(" << ModelConfigFilePath << "), not exist" << streamEndl;
        return XXX_E_FAIL;
    }
    if (!Exists(ModelFilePath)) {
        LogError << "ReadConfig, model file(" << ModelFilePath << "), not exist" << streamEndl;
        return XXX_E_FAIL;
    }
    FILE* file = std::fopen(ModelConfigFilePath, "rb");
    if (file == nullptr) {
        LogError << "ReadConfig, config file(" << ModelConfigFilePath << "), fopen failed" << streamEndl;
        return XXX_E_FAIL;
    }
    // The whole file, read to its end (the size from seeking is not trusted: a directory
    // reports one and reads nothing).
    std::string text;
    // Reads chunk by chunk; a chunk shorter than the buffer ends the loop, whether at end of file
    // or on an error.
    char chunk[65536];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof(chunk), file);
        text.append(chunk, got);
        if (got < sizeof(chunk)) break;
    }
    std::fclose(file);
    if (text.empty()) {
        LogError << "ReadConfig, config file(" << ModelConfigFilePath << "), fread size is error" << streamEndl;
        return XXX_E_FAIL;
    }

    Json::Value root;
    std::string errors;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Any parse message counts as a failure, even when the parse returns success.
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !errors.empty()) {
        LogError << "ReadConfig, config file(" << ModelConfigFilePath << "), parse failed, errors: " << errors
                 << streamEndl;
        return XXX_E_FAIL;
    }

    // jsoncpp throws on a value that cannot be converted; such a throw fails the read below.
    try {
        const Json::Value& config = root["config"];
        const std::string configuredMd5 = config["model_md5"].asString();
        // In place of "md5sum | awk" through a shell: the digest is computed here.
        std::string md5;
        if (!palk::FileMd5Hex(ModelFilePath, &md5)) {
            LogError << "ReadConfig, command(" << ModelFilePath << "), cannot get result" << streamEndl;
            return XXX_E_FAIL;
        }
        if (md5 != configuredMd5) {
            LogError << "ReadConfig, model file(" << ModelFilePath << "), md5 not correct, model md5: " << md5
                     << ", model md5 in config file: " << configuredMd5 << streamEndl;
            return XXX_E_FAIL;
        }
        const Json::Value& prob = config["x3_threshold"];
        const Json::Value& iou = config["nms_iou_threshold"];
        // Class c takes element c of each threshold array.
        for (int c = 0; c < kClassCount; ++c) {
            m_ClassProbThreshold[c] = prob[c].asDouble();
            m_ClassIouThreshold[c] = iou[c].asDouble();
        }
    } catch (const std::exception& e) {
        LogError << "ReadConfig, config file(" << ModelConfigFilePath << "), get value failed, errors: " << e.what()
                 << streamEndl;
        return XXX_E_FAIL;
    }
    return 0;
}

void HorizonDnnClassifier::GenerateGridsAndStride(int ModelInputWidth, int ModelInputHeight, std::vector<int>& Strides,
                                                  std::vector<GridAndStride>& OutputGridStrides) {
    for (int stride : Strides) {
        const int columns = ModelInputWidth / stride;
        const int rows = ModelInputHeight / stride;
        for (int g1 = 0; g1 < rows; ++g1) {
            for (int g0 = 0; g0 < columns; ++g0) OutputGridStrides.push_back({g0, g1, stride});
        }
    }
}

XXX_RESULT HorizonDnnClassifier::Inference(const char* FileName, VrdImageType ImageType,
                                           const unsigned char* ImageData, unsigned long ImageDataSize, int Width,
                                           int Height, std::vector<HorizonXYXYObject>& OutObjects,
                                           std::vector<tagVrdObjectInfo>& ObjectInfoes) {
    (void)FileName;
    (void)ImageType;
    (void)ImageDataSize;
    (void)OutObjects;
    const uint64_t t1 = m_Clock();
    // Clamped to the model input size, so the scaled frame always fits the corner of input 0.
    const int scaledWidth = std::min(static_cast<int>(Width * m_Scale), m_ModelInputWidth);
    const int scaledHeight = std::min(static_cast<int>(Height * m_Scale), m_ModelInputHeight);
    // A zero size writes nothing, and the network then runs on what the buffer already holds.
    if (scaledWidth > 0 && scaledHeight > 0) {
        // Wraps the caller's bytes without copying. ImageData must hold Height rows of Width
        // three-byte pixels in blue-green-red order.
        const cv::Mat frame(Height, Width, CV_8UC3, const_cast<unsigned char*>(ImageData));
        cv::Mat scaled;
        cv::resize(frame, scaled, cv::Size(scaledWidth, scaledHeight), 0, 0, cv::INTER_LINEAR);
        // The red-green-blue rows go straight into the top-left corner of input 0.
        cv::Mat corner(scaledHeight, scaledWidth, CV_8UC3, m_InputTensors[0].sysMem[0].virAddr,
                       static_cast<size_t>(m_ModelInputWidth) * 3);
        // corner already has the destination size and type, so cvtColor writes straight into the
        // tensor memory, with a row step of the full input width.
        cv::cvtColor(scaled, corner, cv::COLOR_BGR2RGB);
    }
    // Cleans the CPU cache so the runtime reads the bytes just written.
    for (hbDNNTensor& t : m_InputTensors) hbSysFlushMem(&t.sysMem[0], HB_SYS_MEM_CACHE_CLEAN);
    const uint64_t t2 = m_Clock();

    hbDNNTaskHandle_t task = nullptr;
    hbDNNTensor* outputs = m_OutputTensors.data();
    hbDNNInferCtrlParam control;
    std::memset(&control, 0, sizeof(control));
    // outputs points at the member vector's data, so the results land in the buffers allocated by
    // Init.
    int32_t ret = hbDNNInfer(&task, &outputs, m_InputTensors.data(), m_DnnHandle, &control);
    if (ret != 0) {
        LogError << "channel: " << m_ChannelIndex << ", hbDNNInfer failed, return code: " << ret << streamEndl;
        return XXX_E_FAIL;
    }
    ret = hbDNNWaitTaskDone(task, 0);
    if (ret != 0) {
        LogError << "channel: " << m_ChannelIndex << ", hbDNNWaitTaskDone failed, return code: " << ret
                 << streamEndl;
        // The task is released on the failure path too.
        hbDNNReleaseTask(task);
        return XXX_E_FAIL;
    }
    hbDNNReleaseTask(task);
    // Invalidates the CPU cache so the CPU reads what the runtime wrote, not stale cache lines.
    for (hbDNNTensor& t : m_OutputTensors) hbSysFlushMem(&t.sysMem[0], HB_SYS_MEM_CACHE_INVALIDATE);
    const uint64_t t3 = m_Clock();

    // Width and Height, the frame's own size, bound the decoded boxes.
    DecodeOutputs(Width, Height, static_cast<const float*>(m_OutputTensors[0].sysMem[0].virAddr), OutObjects,
                  ObjectInfoes);
    const uint64_t t4 = m_Clock();
    RecordTiming(t1, t2, t3, t4);
    return 0;
}

void HorizonDnnClassifier::RecordTiming(uint64_t T1, uint64_t T2, uint64_t T3, uint64_t T4) {
    const uint64_t pre = Elapsed(T1, T2);
    const uint64_t inf = Elapsed(T2, T3);
    const uint64_t post = Elapsed(T3, T4);
    // A phase that measured 0, from a clock step back or a phase shorter than a microsecond,
    // leaves the statistics untouched.
    if (pre == 0 || inf == 0 || post == 0) return;
    if (m_MinInferenceTime == 0 || m_MinInferenceTime > inf) m_MinInferenceTime = inf;
    if (m_MaxInferenceTime == 0 || m_MaxInferenceTime < inf) m_MaxInferenceTime = inf;
    // The slot is the low 8 bits of the count, so it wraps every 256 records.
    const uint32_t slot = m_InferenceCount & 0xFFu;
    m_PreProcessTotalTimeList[slot] = pre;
    m_InferenceTotalTimeList[slot] = inf;
    m_PostProcessTotalTimeList[slot] = post;
    ++m_InferenceCount;
    // Logs once every 200 recorded inferences. Times are kept in microseconds and printed in
    // milliseconds.
    if (m_InferenceCount % 200 != 0) return;
    // Averages over as many slots as have been filled, up to kTimeRingSize.
    const int n = static_cast<int>(std::min<uint32_t>(m_InferenceCount, kTimeRingSize));
    LogInfo << "Inference, channel:" << m_ChannelIndex << ", pre:" << static_cast<unsigned long>(pre / 1000)
            << ", inf:" << static_cast<unsigned long>(inf / 1000)
            << ", post:" << static_cast<unsigned long>(post / 1000)
            << ", inference: min:" << static_cast<unsigned long>(m_MinInferenceTime / 1000)
            << ", max:" << static_cast<unsigned long>(m_MaxInferenceTime / 1000)
            << ", average: pre:" << GetAvg(m_PreProcessTotalTimeList, n) / 1000.0
            << ", inf:" << GetAvg(m_InferenceTotalTimeList, n) / 1000.0
            << ", post:" << GetAvg(m_PostProcessTotalTimeList, n) / 1000.0 << streamEndl;
}

void HorizonDnnClassifier::DecodeOutputs(int ImageWidth, int ImageHeight, const float* Inputs,
                                         std::vector<HorizonXYXYObject>& OutObjects,
                                         std::vector<tagVrdObjectInfo>& OutObjectInfoes) {
    (void)OutObjects;
    // First per-class proposals, then per-class suppression, then conversion; OutObjects is left
    // untouched.
    GenerateYoloxClassProposals(ImageWidth, ImageHeight, Inputs);
    std::vector<HorizonXYXYObject> kept;
    MultiClassNMS(&kept);
    ConvertOutputs(std::move(kept), OutObjectInfoes);
}

void HorizonDnnClassifier::GenerateYoloxClassProposals(int ImageWidth, int ImageHeight, const float* Inputs) {
    // Lists from the previous frame are emptied first.
    for (auto& list : m_PickedClassProposals) list.clear();
    const double width = ImageWidth;
    const double height = ImageHeight;
    const size_t cells = m_GridStrides.size();
    for (size_t k = 0; k < cells; ++k) {
        const float* cell = Inputs + k * kValuesPerCell;
        const GridAndStride& g = m_GridStrides[k];
        for (int c = 0; c < kClassCount; ++c) {
            // Each cell holds the centre offsets at 0 and 1, the log width and height at 2 and 3,
            // objectness at 4, and class scores from 5 on. The score is objectness times the class
            // score.
            const float product = cell[4] * cell[5 + c];
            const double score = product;
            // The negated comparison also drops a NaN score.
            if (!(score > m_ClassProbThreshold[c])) continue;
            // Example: grid (3, 2) at stride 8, with offsets 0.5, 0.5 and logs 0, 0, gives centre
            // (28, 20) and size 8 × 8. At scale 0.5 the box runs from (48, 32) to (64, 48) in
            // frame pixels.
            const float centreX = (g.Grid0 + cell[0]) * g.Stride;
            const float centreY = (g.Grid1 + cell[1]) * g.Stride;
            const float boxWidth = std::exp(cell[2]) * g.Stride;
            const float boxHeight = std::exp(cell[3]) * g.Stride;
            double x0 = static_cast<double>(centreX - boxWidth / 2) / m_Scale;
            double y0 = static_cast<double>(centreY - boxHeight / 2) / m_Scale;
            double x1 = static_cast<double>(centreX + boxWidth / 2) / m_Scale;
            double y1 = static_cast<double>(centreY + boxHeight / 2) / m_Scale;
            // A network output that overflows (or is not a number) gives no box.
            if (!std::isfinite(score) || !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) ||
                !std::isfinite(y1)) {
                continue;
            }
            // Corners are clamped to the frame, so a box partly outside keeps only its inside
            // part; the area is taken after clamping.
            x0 = std::max(std::min(x0, width), 0.0);
            x1 = std::max(std::min(x1, width), 0.0);
            y0 = std::max(std::min(y0, height), 0.0);
            y1 = std::max(std::min(y1, height), 0.0);
            HorizonNMSObject candidate;
            candidate.Obj.TopLeft = cv::Point2d(x0, y0);
            candidate.Obj.BottomRight = cv::Point2d(x1, y1);
            candidate.Obj.Label = c;
            candidate.Obj.Prob = score;
            candidate.Area = (x1 - x0) * (y1 - y0);
            m_PickedClassProposals[c].push_back(candidate);
        }
    }
}

void HorizonDnnClassifier::MultiClassNMS(std::vector<HorizonXYXYObject>* NMSClassProposals) {
    // Also bounded by the number of lists, which Init sizes to kClassCount.
    for (int c = 0; c < kClassCount && c < static_cast<int>(m_PickedClassProposals.size()); ++c) {
        if (m_PickedClassProposals[c].empty()) continue;
        std::vector<HorizonXYXYObject> kept;
        NMS(&m_PickedClassProposals[c], m_ClassIouThreshold[c], &kept);
        NMSClassProposals->insert(NMSClassProposals->end(), kept.begin(), kept.end());
    }
}

void HorizonDnnClassifier::NMS(std::vector<HorizonNMSObject>* ClassProposals, double IouThreshold,
                               std::vector<HorizonXYXYObject>* KeepClassProposals) {
    std::vector<HorizonNMSObject>& candidates = *ClassProposals;
    // Highest score first, so each kept box is the best of what remains.
    std::sort(candidates.begin(), candidates.end(), SortFunc);
    size_t remaining = candidates.size();
    // Works in place. After candidates[first] is kept, survivors that overlap it by no more than
    // the threshold move down from first+1, and remaining shrinks to their count. Example with
    // threshold 0.5 and scores 0.9, 0.8, 0.7, where only the 0.8 box overlaps the first by more
    // than 0.5: 0.9 is kept, 0.8 is dropped, 0.7 moves up and is kept next.
    for (size_t first = 0; first < remaining; ++first) {
        const HorizonNMSObject taken = candidates[first];
        KeepClassProposals->push_back(taken.Obj);
        size_t out = first + 1;
        for (size_t i = first + 1; i < remaining; ++i) {
            const double inter = CalculateInterArea(taken, candidates[i]);
            const double ratio = inter / (taken.Area + candidates[i].Area - inter);
            // The negated test also keeps a NaN ratio, as for two zero-area boxes that do not
            // touch.
            if (!(ratio > IouThreshold)) candidates[out++] = candidates[i];
        }
        remaining = out;
    }
    // The class list is emptied once its boxes are taken.
    candidates.clear();
}

double HorizonDnnClassifier::CalculateInterArea(HorizonNMSObject Obj1, HorizonNMSObject Obj2) {
    const cv::Point2d& a0 = Obj1.Obj.TopLeft;
    const cv::Point2d& a1 = Obj1.Obj.BottomRight;
    const cv::Point2d& b0 = Obj2.Obj.TopLeft;
    const cv::Point2d& b1 = Obj2.Obj.BottomRight;
    // Boxes that are apart, or that only touch along an edge, share no area.
    if (b1.x <= a0.x || b0.x >= a1.x || b1.y <= a0.y || b0.y >= a1.y) return 0.0;
    // Each side of the overlap is counted with one extra unit.
    return (std::min(a1.x, b1.x) - std::max(a0.x, b0.x) + 1) * (std::min(a1.y, b1.y) - std::max(a0.y, b0.y) + 1);
}

bool HorizonDnnClassifier::SortFunc(HorizonNMSObject Obj1, HorizonNMSObject Obj2) {
    // Descending by score; std::sort gives equal scores no fixed order.
    return Obj1.Obj.Prob > Obj2.Obj.Prob;
}

void HorizonDnnClassifier::ConvertOutputs(std::vector<HorizonXYXYObject> NMSClassProposals,
                                          std::vector<tagVrdObjectInfo>& OutObjectInfoes) {
    // Truncation toward zero of a finite corner, saturated at the int range.
    auto corner = [](double v) {
        if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
        if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
        return static_cast<int>(v);
    };
    for (const HorizonXYXYObject& box : NMSClassProposals) {
        // Decoding never keeps such a box; a caller's list may hold one.
        if (!std::isfinite(box.Prob) || !std::isfinite(box.TopLeft.x) || !std::isfinite(box.TopLeft.y) ||
            !std::isfinite(box.BottomRight.x) || !std::isfinite(box.BottomRight.y)) {
            continue;
        }
        tagVrdObjectInfo info;
        // Labels are shifted by one: class 0 becomes object type 1.
        info.Type = static_cast<VrdObjectType>(box.Label + 1);
        info.Confidence = box.Prob;
        info.Rect.Left = corner(box.TopLeft.x);
        info.Rect.Top = corner(box.TopLeft.y);
        info.Rect.Right = corner(box.BottomRight.x);
        info.Rect.Bottom = corner(box.BottomRight.y);
        OutObjectInfoes.push_back(info);
    }
}

double HorizonDnnClassifier::GetAvg(uint64_t* List, int Count) {
    double sum = 0.0;
    for (int i = 0; i < Count; ++i) sum += static_cast<double>(List[i]);
    // Count must be positive; RecordTiming calls this only when the record count is a multiple of
    // 200.
    return sum / Count;
}
