/*
 * Records typed binary records into dated DAT files. Writers format each record big-endian, under
 * m_OperationMutex, into the write half of a double buffer. A writer thread started by Start swaps
 * the halves and flushes the filled one to the open file once it is half used. A one-shot task,
 * rescheduled every save interval, asks that thread to rotate: finish the file with its index and
 * header fields, then create the next one. Records are taken only while sampling is on, inside the
 * daily window, and after a file creation succeeded; Init comes before Start, and Stop ends with a
 * final flush and close.
 */
#include "data_collecter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "osal/cross_platform_utils.h"

#include "KTglobaldef/log/logstream.h"

using TovraneSpace::streamEndl;

namespace {

// Error numbers printed after "E" in the Init error logs.
constexpr int kVrdErrorCode_InitGeneral = 2101;
constexpr int kVrdErrorCode_InitDATCollector = 2106;
// Length of one writer-thread pass, and of Stop's polling step, in microseconds (10 ms).
constexpr uint32_t kWriterRoundMicroseconds = 10000;
// How many names CreateFileAndWriteHeaderData tries for one file: the plain one, then suffixes _1
// to _999.
constexpr int kMaxNameSuffix = 1000;

// Every integer in a record is stored big-endian: 0x1234 gives the bytes 0x12, 0x34.
inline void PutU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
// Signed values are stored as their two's complement bits: -2 gives 0xFF, 0xFE.
inline void PutI16(uint8_t* p, int16_t v) { PutU16(p, uint16_t(v)); }
inline void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, uint32_t(v)); }
// Most significant byte first, shifting from 56 down to 0.
inline void PutU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (56 - 8 * i));
}

// The default wall clock; SetWallClock can replace it.
void SystemWallClock(timeval* Now) { gettimeofday(Now, nullptr); }

// Eight hex digits for the logs: -1 prints as 0xffffffff.
std::string HexCode(XXX_RESULT Result) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%08x", unsigned(uint32_t(Result)));
    return buf;
}

}  // namespace

// Reads "hh:mm" into tm_hour and tm_min and leaves the other fields alone. strtok_r skips empty
// fields and anything after the minute is ignored, so ":7:30:15" reads as 7 and 30. atoi reads a
// non-number as 0, so "x:y" gives 00:00. A null Text is read as empty and fails; a null Time only
// validates.
XXX_RESULT StrToTime(const char_t* Text, tm* Time) {
    char_t work[4096];
    // Copied because strtok_r writes into the string; longer text is cut at 4095 characters.
    std::snprintf(work, sizeof(work), "%s", Text == nullptr ? "" : Text);
    char_t* save = nullptr;
    char_t* field = strtok_r(work, ":", &save);
    if (field == nullptr) {
        LogError << "StrToTime, cannot get time(hour) from string" << streamEndl;
        return XXX_E_FAIL;
    }
    int hour = std::atoi(field);
    if (hour < 0 || hour > 23) {
        LogError << "StrToTime, hour(" << hour << ") is invalid" << streamEndl;
        return XXX_E_FAIL;
    }
    field = strtok_r(nullptr, ":", &save);
    if (field == nullptr) {
        LogError << "StrToTime, cannot get time(min) from string" << streamEndl;
        return XXX_E_FAIL;
    }
    int minute = std::atoi(field);
    if (minute < 0 || minute > 59) {
        LogError << "StrToTime, min(" << minute << ") is invalid" << streamEndl;
        return XXX_E_FAIL;
    }
    if (Time != nullptr) {
        Time->tm_hour = hour;
        Time->tm_min = minute;
    }
    return XXX_OK;
}

// Writes the four bytes big-endian. The flag says whether the host already keeps them in that
// order; when it is false, the in-memory order is reversed.
void_t SaveFloat(uint8_t* Buffer, float Value, boolean_t BigEndianArchitecture) {
    uint8_t bytes[4];
    std::memcpy(bytes, &Value, 4);
    for (int i = 0; i < 4; ++i) Buffer[i] = BigEndianArchitecture ? bytes[i] : bytes[3 - i];
}

void_t SaveDouble(uint8_t* Buffer, double Value, boolean_t BigEndianArchitecture) {
    uint8_t bytes[8];
    std::memcpy(bytes, &Value, 8);
    for (int i = 0; i < 8; ++i) Buffer[i] = BigEndianArchitecture ? bytes[i] : bytes[7 - i];
}

// Until Init, the save interval is 300000000 microseconds (300 s), and the next record offset
// starts right after the file header.
DataCollecter::DataCollecter()
    : m_LoadedStorage(false),
      m_MutexCreated(false),
      m_FileSize(0),
      m_TotalFileSize(0),
      m_BufferSize(0),
      m_BufferAvailableSize(0),
      m_ReadBufferPtr(nullptr),
      m_WriteBufferPtr(nullptr),
      m_SaveFileInterval(300000000),
      m_SaveFileTimeoutTask(nullptr),
      m_CloseFileFlag(false),
      m_RecordNumber(0),
      m_FileOffset(SARN_FILE_HEADER_SIZE),
      m_RealWriteOffset(0),
      m_FinishWritingFile(true),
      m_BigEndianArchitecture(false),
      m_DataCollecting(false),
      m_SamplingDataEnable(false),
      m_DataFileProcessThreadExitFlag(false),
      m_DataFileProcessThreadWorking(false),
      m_CheckTimeFlag(true),
      m_CreateFileResult(XXX_OK),
      m_WriteFailed(false),
      m_DroppedRecords(0),
      m_RotationTasksPending(0),
      m_WallClock(&SystemWallClock),
      m_WriterPasses(0) {
    std::memset(m_FilePath, 0, sizeof(m_FilePath));
    std::memset(m_VrdModelName, 0, sizeof(m_VrdModelName));
    std::memset(m_TestModeShiftTime, 0, sizeof(m_TestModeShiftTime));
    std::memset(&m_StartTime, 0, sizeof(m_StartTime));
    std::memset(&m_EndTime, 0, sizeof(m_EndTime));
}

DataCollecter::~DataCollecter() {
    // The owner stops the recorder first; should it not have, the writer thread
    // is stopped here, before the members it uses go away.
    if (m_MutexCreated && m_DataCollecting.load()) Stop();
    // Closes a file still open without writing its index or header fields.
    if (m_DataFile.GetDescriptor() >= 0) m_DataFile.Close();
    if (m_MutexCreated) m_OperationMutex.Destroy();
}

// A null clock restores the system one. The pointer is atomic because writers, the writer thread
// and the rotation task read it while it may be replaced.
void_t DataCollecter::SetWallClock(WallClockFunction Clock) {
    m_WallClock.store(Clock != nullptr ? Clock : &SystemWallClock);
}

XXX_RESULT DataCollecter::Init(const char_t* FilePath, size_t BufferSizeInMagebyte, const TaskQueuePtr& TaskQueue,
                               int32_t SaveFileIntervalInSecond, const char_t* StartTime, const char_t* EndTime,
                               const char_t* ModelName1, const char_t* ModelName2) {
    // A path needs a folder and a file name; the interval must be positive; the
    // buffer size must be representable in bytes.
    const char_t* slash = FilePath != nullptr ? std::strrchr(FilePath, '/') : nullptr;
    // SIZE_MAX >> 21 keeps the size shifted left by 21 (both buffers together, in bytes) within
    // size_t.
    if (FilePath == nullptr || slash == nullptr || slash[1] == '\0' || std::strlen(FilePath) >= sizeof(m_FilePath) ||
        BufferSizeInMagebyte == 0 || BufferSizeInMagebyte > (SIZE_MAX >> 21) || TaskQueue.GetPtr() == nullptr ||
        SaveFileIntervalInSecond <= 0) {
        LogError << "Init App error code: E" << kVrdErrorCode_InitDATCollector << ", input DAT args error"
                 << streamEndl;
        return XXX_E_INVALID_ARGUMENT;
    }
    if (m_LoadedStorage || m_MutexCreated) {
        // Already prepared: a second Init changes nothing.
        return m_LoadedStorage ? XXX_OK : XXX_E_FAIL;
    }
    XXX_RESULT result = m_OperationMutex.Create(nullptr);
    if (XXX_FAILED(result)) {
        LogError << "Init App error code: E" << kVrdErrorCode_InitGeneral << ", failed to alloc for operation mutex"
                 << streamEndl;
        return result;
    }
    m_MutexCreated = true;
    const char_t* start_text = StartTime != nullptr ? StartTime : "";
    const char_t* end_text = EndTime != nullptr ? EndTime : "";
    // Both limits must parse. Every failure after the mutex exists destroys it again, so Init can
    // be called anew.
    if (XXX_FAILED(StrToTime(start_text, &m_StartTime)) || XXX_FAILED(StrToTime(end_text, &m_EndTime))) {
        LogError << "Init App error code: E" << kVrdErrorCode_InitDATCollector << ", DAT limit time is invalid:["
                 << start_text << "][" << end_text << "]" << streamEndl;
        m_OperationMutex.Destroy();
        m_MutexCreated = false;
        return XXX_E_INVALID_ARGUMENT;
    }
    // Minutes since midnight: "08:30" is 510. Because start may not exceed end, a window cannot
    // cross midnight.
    int start_minutes = m_StartTime.tm_hour * 60 + m_StartTime.tm_min;
    int end_minutes = m_EndTime.tm_hour * 60 + m_EndTime.tm_min;
    if (start_minutes > end_minutes) {
        LogError << "Init App error code: E" << kVrdErrorCode_InitDATCollector << ", DAT start time(" << start_text
                 << ") should less than or equal to end time(" << end_text << "), init failed" << streamEndl;
        m_OperationMutex.Destroy();
        m_MutexCreated = false;
        return XXX_E_INVALID_ARGUMENT;
    }
    // Equal limits, such as 00:00 and 00:00, turn the window check off, so records are taken at
    // any hour.
    m_CheckTimeFlag = start_minutes != end_minutes;

    std::snprintf(m_FilePath, sizeof(m_FilePath), "%s", FilePath);
    // Megabytes to bytes: 4 gives 4194304 per buffer.
    m_BufferSize = uint64_t(BufferSizeInMagebyte) << 20;
    m_TaskQueue = TaskQueue;
    // Seconds to the microseconds handed to Schedule1: 300 gives 300000000.
    m_SaveFileInterval = int64_t(SaveFileIntervalInSecond) * 1000000;
    const char_t* names[2] = {ModelName1, ModelName2};
    for (int i = 0; i < 2; ++i) {
        std::memset(m_VrdModelName[i], 0, SARN_MODEL_NAME_SIZE);
        // A name longer than SARN_MODEL_NAME_SIZE is left all zero; a name of exactly that size is
        // stored without a terminating zero.
        if (names[i] != nullptr && std::strlen(names[i]) <= SARN_MODEL_NAME_SIZE) {
            std::memcpy(m_VrdModelName[i], names[i], std::strlen(names[i]));
        }
    }
    // The first buffer starts as the read side and the second as the write side. If the second
    // cannot be allocated, the first is released and the mutex destroyed.
    m_FirstBuffer = new (std::nothrow) uint8_t[m_BufferSize];
    if (m_FirstBuffer.GetPtr() == nullptr) {
        LogError << "Init App error code: E" << kVrdErrorCode_InitGeneral << ", failed to alloc for buffer 1"
                 << streamEndl;
        m_OperationMutex.Destroy();
        m_MutexCreated = false;
        return XXX_E_OUT_OF_MEMORY;
    }
    std::memset(m_FirstBuffer.GetPtr(), 0, m_BufferSize);
    m_ReadBufferPtr = m_FirstBuffer.GetPtr();
    m_SecondBuffer = new (std::nothrow) uint8_t[m_BufferSize];
    if (m_SecondBuffer.GetPtr() == nullptr) {
        LogError << "Init App error code: E" << kVrdErrorCode_InitGeneral << ", failed to alloc for buffer 2"
                 << streamEndl;
        m_FirstBuffer = nullptr;
        m_ReadBufferPtr = nullptr;
        m_OperationMutex.Destroy();
        m_MutexCreated = false;
        return XXX_E_OUT_OF_MEMORY;
    }
    std::memset(m_SecondBuffer.GetPtr(), 0, m_BufferSize);
    m_WriteBufferPtr = m_SecondBuffer.GetPtr();
    m_BufferAvailableSize = m_BufferSize;
    m_LoadedStorage = true;
    return XXX_OK;
}

XXX_RESULT DataCollecter::Deinit() {
    // Does nothing while recording; otherwise it marks the recorder unprepared, so that Init runs
    // in full again.
    if (m_MutexCreated && !m_DataCollecting.load()) {
        m_OperationMutex.Destroy();
        m_MutexCreated = false;
        m_LoadedStorage = false;
    }
    return XXX_OK;
}

XXX_RESULT DataCollecter::EnableSave(boolean_t) { return XXX_OK; }

XXX_RESULT DataCollecter::SetTestModeShiftTime(int32_t Channel, const tagShiftTime& ShiftTime) {
    if (Channel < 0 || Channel >= int32_t(SARN_CHANNEL_NUMBER)) return XXX_E_INVALID_ARGUMENT;
    // Before Init there is no mutex, and no thread can read the shifts yet because Start needs
    // Init, so the value is stored directly.
    if (!m_MutexCreated) {
        m_TestModeShiftTime[Channel] = ShiftTime;
        return XXX_OK;
    }
    XXX_MutexGuard guard(m_OperationMutex);
    if (XXX_FAILED(guard.Result())) return guard.Result();
    m_TestModeShiftTime[Channel] = ShiftTime;
    return XXX_OK;
}

std::string DataCollecter::GetCurrentFileName() {
    if (!m_MutexCreated) return "";
    XXX_MutexGuard guard(m_OperationMutex);
    // Empty while no file is open.
    return m_FinishWritingFile.load() ? std::string() : m_DataFileName;
}

// Does not turn sampling on; the writer thread does that after its first file creation, so records
// are refused with DATA_COLLECTER_E_SAMPLING_OFF until then. Starting outside the window leaves
// sampling off until a rotation task finds the window open.
XXX_RESULT DataCollecter::Start() {
    if (!m_LoadedStorage) return XXX_E_FAIL;
    XXX_RESULT result = m_OperationMutex.Lock(LinuxMutex::XXX_WAIT_INFINITE);
    if (XXX_FAILED(result)) return result;
    if (m_DataCollecting.load()) {
        m_OperationMutex.Unlock();
        return XXX_OK;
    }
    // A new run starts with an empty write buffer and no open file, and places its first record
    // right after the file header.
    m_BufferAvailableSize = m_BufferSize;
    m_TotalFileSize = 0;
    m_FinishWritingFile.store(true);
    m_FileOffset = SARN_FILE_HEADER_SIZE;
    m_Indexes.clear();
    m_CreateFileResult.store(XXX_OK);
    m_CloseFileFlag.store(false);
    // The first rotation is scheduled before the thread exists; if the thread cannot start, the
    // task is taken off again.
    m_SaveFileTimeoutTask = ScheduleRotation();
    if (m_SaveFileTimeoutTask == nullptr) {
        m_OperationMutex.Unlock();
        return XXX_E_OUT_OF_MEMORY;
    }
    m_DataFileProcessThreadExitFlag.store(false);
    m_DataFileProcessThreadWorking.store(false);
    result = m_DataFileProcessThread.Create(nullptr, 0, &DataCollecter::DataFileProcessProcess, this);
    if (XXX_SUCCEEDED(result)) {
        // Marked working before the thread runs, so that a Stop right after Start
        // waits for it.
        m_DataFileProcessThreadWorking.store(true);
        result = m_DataFileProcessThread.Start();
        if (XXX_FAILED(result)) m_DataFileProcessThreadWorking.store(false);
    }
    if (XXX_FAILED(result)) {
        m_TaskQueue->Unschedule(m_SaveFileTimeoutTask);
        m_SaveFileTimeoutTask = nullptr;
        m_OperationMutex.Unlock();
        return result;
    }
    m_DataCollecting.store(true);
    m_OperationMutex.Unlock();
    return XXX_OK;
}

// Sampling goes off and the exit is requested under the lock, so no writer appends after the
// thread's final flush. The lock is released while waiting, because the thread takes it for that
// flush; the thread clears its working mark only after closing the file.
XXX_RESULT DataCollecter::Stop() {
    if (!m_MutexCreated) return XXX_OK;
    XXX_RESULT result = m_OperationMutex.Lock(LinuxMutex::XXX_WAIT_INFINITE);
    if (XXX_FAILED(result)) return result;
    // A second Stop finds the exit flag already set and only waits for pending rotation tasks.
    if (m_DataCollecting.load() && !m_DataFileProcessThreadExitFlag.load()) {
        m_SamplingDataEnable.store(false);
        m_DataFileProcessThreadExitFlag.store(true);
        m_OperationMutex.Unlock();
        while (m_DataFileProcessThreadWorking.load()) {
            usleep(kWriterRoundMicroseconds);
        }
        result = m_OperationMutex.Lock(LinuxMutex::XXX_WAIT_INFINITE);
        if (XXX_FAILED(result)) return result;
        m_DataFileProcessThread.Destroy();
        if (m_SaveFileTimeoutTask != nullptr) {
            m_TaskQueue->Unschedule(m_SaveFileTimeoutTask);
            m_SaveFileTimeoutTask = nullptr;
        }
        m_DataCollecting.store(false);
    }
    m_OperationMutex.Unlock();
    // Waits until every scheduled rotation task has been released, so none runs on a destroyed
    // recorder. The wait is outside the lock because DataFileCloseProcess takes that lock.
    while (m_RotationTasksPending.load() != 0) {
        usleep(1000);
    }
    return XXX_OK;
}

// Inclusive at both ends, at minute resolution. For 08:00 to 18:30 (480 to 1110), any time from
// 08:00:00 to 18:30:59 counts. A time that localtime_r cannot break up counts as outside.
boolean_t DataCollecter::CheckWorkingTime() {
    if (!m_CheckTimeFlag) return true;
    timeval now;
    m_WallClock.load()(&now);
    time_t seconds = now.tv_sec;
    tm local;
    if (localtime_r(&seconds, &local) == nullptr) return false;
    int minutes = local.tm_hour * 60 + local.tm_min;
    return m_StartTime.tm_hour * 60 + m_StartTime.tm_min <= minutes &&
           minutes <= m_EndTime.tm_hour * 60 + m_EndTime.tm_min;
}

// Milliseconds with the channel's test shift added: tv_sec 100 and tv_usec 250000 with no shift
// give 100250. Channel is not checked here; AppendRecord reaches this only after CheckWritable has
// checked it.
uint64_t DataCollecter::RecordTime(int32_t Channel) {
    timeval now;
    m_WallClock.load()(&now);
    const tagShiftTime& shift = m_TestModeShiftTime[Channel];
    time_t seconds = time_t(now.tv_sec) + shift.Sec;
    int64_t micros = int64_t(now.tv_usec) + shift.Usec;
    tm local;
    if (localtime_r(&seconds, &local) != nullptr) seconds = mktime(&local);
    return uint64_t(int64_t(seconds) * 1000 + micros / 1000);
}

// 1 means the record should be appended. XXX_OK outside the window means the record is skipped yet
// reported as a success. A failed file creation is returned to writers until a later creation
// succeeds.
XXX_RESULT DataCollecter::CheckWritable(int32_t Channel) {
    if (Channel < 0 || Channel >= int32_t(SARN_CHANNEL_NUMBER)) return XXX_E_INVALID_ARGUMENT;
    if (!m_SamplingDataEnable.load()) return DATA_COLLECTER_E_SAMPLING_OFF;
    if (!CheckWorkingTime()) return XXX_OK;
    XXX_RESULT created = m_CreateFileResult.load();
    if (XXX_FAILED(created)) return created;
    return 1;  // go on
}

// Appends one whole record (header and payload) or nothing. FillPayload writes
// exactly PayloadLength bytes at the pointer it is given.
template <typename Fill>
XXX_RESULT DataCollecter::AppendRecord(int32_t Channel, int16_t MainType, int16_t SubType, uint64_t PayloadLength,
                                       Fill&& FillPayload) {
    XXX_RESULT check = CheckWritable(Channel);
    if (check != 1) return check;
    // The payload length field is 32 bits wide, and a record larger than a whole buffer could
    // never fit; both cases count as dropped.
    const uint64_t total = SARN_RECORD_HEADER_SIZE + PayloadLength;
    if (PayloadLength > UINT32_MAX || total > m_BufferSize) {
        m_DroppedRecords.fetch_add(1);
        return XXX_E_INVALID_ARGUMENT;
    }
    XXX_RESULT result = m_OperationMutex.Lock(LinuxMutex::XXX_WAIT_INFINITE);
    if (XXX_FAILED(result)) return result;
    // Stop may have ended sampling since the test above: its final flush must not
    // miss this record, so the switch is tested again under the lock.
    if (!m_SamplingDataEnable.load()) {
        m_OperationMutex.Unlock();
        return DATA_COLLECTER_E_SAMPLING_OFF;
    }
    // No room is left in the write buffer, so the record is dropped rather than waited on. The
    // writer thread frees space once half the buffer is used.
    if (total > m_BufferAvailableSize) {
        m_OperationMutex.Unlock();
        m_DroppedRecords.fetch_add(1);
        return XXX_E_OUT_OF_MEMORY;
    }
    // The used part of the write buffer is its size minus the free bytes; the new record goes
    // right after it.
    uint8_t* p = m_WriteBufferPtr + (m_BufferSize - m_BufferAvailableSize);
    tagSarnRecordIndex index;
    index.Time = RecordTime(Channel);
    // The record's place in the file: the header size for a file's first record, then growing by
    // each record's full size.
    index.FileOffset = m_FileOffset;
    PutI16(p + SARN_RECORD_MAIN_TYPE_OFFSET, MainType);
    PutI16(p + SARN_RECORD_SUB_TYPE_OFFSET, SubType);
    PutI32(p + SARN_RECORD_RESERVED1_OFFSET, 0);
    PutU64(p + SARN_RECORD_TIME_OFFSET, index.Time);
    PutU32(p + SARN_RECORD_LENGTH_OFFSET, uint32_t(PayloadLength));
    PutI32(p + SARN_RECORD_RESERVED2_OFFSET, 0);
    // The filler runs under the lock; it must write exactly PayloadLength bytes, or the next
    // record's position and the file offsets no longer match.
    FillPayload(p + SARN_RECORD_HEADER_SIZE);
    m_BufferAvailableSize -= total;
    m_FileOffset += total;
    // Counts the record together with its later index entry.
    m_TotalFileSize += total + SARN_RECORD_INDEX_SIZE;
    m_Indexes.push_back(index);
    m_OperationMutex.Unlock();
    return XXX_OK;
}

XXX_RESULT DataCollecter::WriteImage(int16_t ChannelIndex, SarnMainDataType MainType, SarnBaseSubDataType SubType,
                                     int16_t Type, int16_t Width, int16_t Height, int16_t BitWidth, int16_t Quality,
                                     uint64_t Timestamp, uint64_t SequenceNumber, int32_t DataLength,
                                     const uint8_t* Data) {
    LogDebug << "DataCollecter::WriteImage begin" << streamEndl;
    // A negative length is rejected before it is widened. Data may be null only when the length is
    // 0.
    if (DataLength < 0 || (DataLength > 0 && Data == nullptr)) return XXX_E_INVALID_ARGUMENT;
    XXX_RESULT result = AppendRecord(ChannelIndex, MainType, SubType, SARN_IMAGE_HEADER_SIZE + uint64_t(DataLength),
                                     [&](uint8_t* p) {
                                         // Zeroed first, so the bytes between the fields (12 to 15
                                         // and 32 to 51) stay 0.
                                         std::memset(p, 0, SARN_IMAGE_HEADER_SIZE);
                                         PutI16(p, ChannelIndex);
                                         PutI16(p + 2, Type);
                                         PutI16(p + 4, Width);
                                         PutI16(p + 6, Height);
                                         PutI16(p + 8, BitWidth);
                                         PutI16(p + 10, Quality);
                                         PutU64(p + 16, Timestamp);
                                         PutU64(p + 24, SequenceNumber);
                                         PutI32(p + 52, DataLength);
                                         if (DataLength > 0) std::memcpy(p + SARN_IMAGE_HEADER_SIZE, Data, size_t(DataLength));
                                     });
    if (result == XXX_OK) LogDebug << "DataCollecter::WriteImage end" << streamEndl;
    return result;
}

XXX_RESULT DataCollecter::WriteEscalatorWorkStatusData(const uint8_t* Data, uint32_t Length) {
    // The record's length is Length itself, so a shorter status makes a shorter record. It is
    // filed under channel 0.
    if (Length > SARN_ESCALATOR_WORK_STATUS_SIZE || (Length > 0 && Data == nullptr)) return XXX_E_INVALID_ARGUMENT;
    return AppendRecord(0, eMDT_Base, eBSDT_EscalatorWorkStatus, Length, [&](uint8_t* p) {
        if (Length > 0) std::memcpy(p, Data, Length);
    });
}

XXX_RESULT DataCollecter::WriteObjectTrackConfigData(int16_t Channel, const uint8_t* Data, uint32_t Length) {
    // Length is stored as an int32 at offset 4, hence the INT32_MAX limit.
    if (Length > uint32_t(INT32_MAX) || (Length > 0 && Data == nullptr)) return XXX_E_INVALID_ARGUMENT;
    return AppendRecord(Channel, eMDT_Extent, eESDT_ObjectTrackConfig, SARN_TRACK_CONFIG_HEADER_SIZE + uint64_t(Length),
                        [&](uint8_t* p) {
        PutI16(p, Channel);
        PutI16(p + 2, 0);
        PutI32(p + 4, int32_t(Length));
        if (Length > 0) std::memcpy(p + SARN_TRACK_CONFIG_HEADER_SIZE, Data, Length);
    });
}

XXX_RESULT DataCollecter::WriteObjectTrackObjectInfoData(int16_t Channel,
                                                         const std::list<tagSarnObjectTrackObjectInfo>& Objects) {
    // The payload size is fixed from this count: 3 objects take the header plus three
    // SARN_TRACK_OBJECT_SIZE entries, and the loop writes exactly that many. Each entry holds a
    // 64-bit id, four floats, two doubles and two int32 values. Floats and doubles go through
    // SaveFloat and SaveDouble.
    const uint64_t count = Objects.size();
    return AppendRecord(Channel, eMDT_Extent, eESDT_ObjectTrackObjectInfo,
                        SARN_TRACK_OBJECTS_HEADER_SIZE + SARN_TRACK_OBJECT_SIZE * count, [&](uint8_t* p) {
        PutI16(p, Channel);
        PutI16(p + 2, 0);
        PutI32(p + 4, 0);
        PutU64(p + 8, count);
        p += SARN_TRACK_OBJECTS_HEADER_SIZE;
        for (const auto& o : Objects) {
            PutU64(p, uint64_t(o.ObjectID));
            SaveFloat(p + 8, o.X, m_BigEndianArchitecture);
            SaveFloat(p + 12, o.Y, m_BigEndianArchitecture);
            SaveFloat(p + 16, o.W, m_BigEndianArchitecture);
            SaveFloat(p + 20, o.H, m_BigEndianArchitecture);
            SaveDouble(p + 24, o.Vx, m_BigEndianArchitecture);
            SaveDouble(p + 32, o.Vy, m_BigEndianArchitecture);
            PutI32(p + 40, o.ObjectHeight);
            PutI32(p + 44, o.ObjectType);
            p += SARN_TRACK_OBJECT_SIZE;
        }
    });
}

XXX_RESULT DataCollecter::WriteDeepLearningObjectInfoData(int16_t Channel, uint64_t SequenceNumber,
                                                          const std::list<tagSarnDeepLearningObjectInfo>& Objects) {
    // Each box holds four int32 edges, the type, the confidence as a float, and 16 zero bytes.
    const uint64_t count = Objects.size();
    return AppendRecord(Channel, eMDT_Extent, eESDT_DeepLearningObjectInfo,
                        SARN_DETECTIONS_HEADER_SIZE + SARN_DETECTION_BOX_SIZE * count, [&](uint8_t* p) {
        PutI16(p, Channel);
        PutI16(p + 2, 0);
        PutI32(p + 4, 0);
        PutU64(p + 8, SequenceNumber);
        PutU64(p + 16, count);
        p += SARN_DETECTIONS_HEADER_SIZE;
        for (const auto& o : Objects) {
            PutI32(p, o.Left);
            PutI32(p + 4, o.Top);
            PutI32(p + 8, o.Right);
            PutI32(p + 12, o.Bottom);
            PutI32(p + 16, o.ObjectType);
            SaveFloat(p + 20, o.Confidence, m_BigEndianArchitecture);
            std::memset(p + 24, 0, 16);
            p += SARN_DETECTION_BOX_SIZE;
        }
    });
}

XXX_RESULT DataCollecter::WriteAlarmInfo(int16_t Channel, int16_t TriggerAlarmType, int16_t CurrentAlarmType,
                                         int16_t AlarmAction, int16_t VoiceIndex, uint64_t TriggerTime) {
    return AppendRecord(Channel, eMDT_Extent, eESDT_AlarmInfo, SARN_ALARM_INFO_SIZE, [&](uint8_t* p) {
        // Zeroed first: bytes 2 to 7, between the channel and the alarm types, stay 0.
        std::memset(p, 0, SARN_ALARM_INFO_SIZE);
        PutI16(p, Channel);
        PutI16(p + 8, TriggerAlarmType);
        PutI16(p + 10, CurrentAlarmType);
        PutI16(p + 12, AlarmAction);
        PutI16(p + 14, VoiceIndex);
        PutU64(p + 16, TriggerTime);
    });
}

XXX_RESULT DataCollecter::WriteRemoteEscalatorCommand(int16_t OperationType) {
    return AppendRecord(0, eMDT_Extent, eESDT_RemoteControlOperation, SARN_REMOTE_OPERATION_SIZE, [&](uint8_t* p) {
        std::memset(p, 0, SARN_REMOTE_OPERATION_SIZE);
        PutI16(p, OperationType);
    });
}

XXX_RESULT DataCollecter::WriteEscalatorOperation(int16_t Channel, int16_t OperationType) {
    return AppendRecord(Channel, eMDT_Extent, eESDT_EscalatorOperation, SARN_ESCALATOR_OPERATION_SIZE, [&](uint8_t* p) {
        PutI16(p, Channel);
        PutI16(p + 2, OperationType);
        PutI32(p + 4, 0);
    });
}

XXX_RESULT DataCollecter::WriteTimerOperationData(int16_t Channel, int16_t TimerType, int16_t OperationType) {
    return AppendRecord(Channel, eMDT_Extent, eESDT_TimerOperation, SARN_TIMER_OPERATION_SIZE, [&](uint8_t* p) {
        std::memset(p, 0, SARN_TIMER_OPERATION_SIZE);
        PutI16(p, Channel);
        PutI16(p + 2, TimerType);
        PutI16(p + 4, OperationType);
    });
}

XXX_RESULT DataCollecter::WriteObjectTrackMonitorInputSN(uint64_t Channel1SN, uint64_t Channel2SN) {
    // Filed under channel 0: two 64-bit sequence numbers, then eight zero bytes.
    return AppendRecord(0, eMDT_Extent, eESDT_ObjectTrackMonitorInputSN, SARN_MONITOR_INPUT_SN_SIZE, [&](uint8_t* p) {
        PutU64(p, Channel1SN);
        PutU64(p + 8, Channel2SN);
        PutI32(p + 16, 0);
        PutI32(p + 20, 0);
    });
}

// Repeats until every byte is written, since one call may write less. A call that writes nothing
// counts as a failure, so the loop cannot spin.
XXX_RESULT DataCollecter::WriteAll(const uint8_t* Data, size_t Size) {
    while (Size > 0) {
        size_t written = 0;
        XXX_RESULT result = m_DataFile.Write(Data, Size, &written);
        if (XXX_FAILED(result)) return result;
        if (written == 0) return XXX_E_FILE_WRITE;
        Data += written;
        Size -= written;
    }
    return XXX_OK;
}

XXX_RESULT DataCollecter::CreateFileAndWriteHeaderData(const char_t* Path) {
    // Does nothing while a file is open.
    if (!m_FinishWritingFile.load()) return XXX_OK;
    timeval now;
    m_WallClock.load()(&now);
    tagShiftTime shift;
    {
        XXX_MutexGuard guard(m_OperationMutex);
        // Files are named after the local time shifted by channel 0's test shift.
        shift = m_TestModeShiftTime[0];
    }
    time_t seconds = time_t(now.tv_sec) + shift.Sec;
    tm local;
    if (localtime_r(&seconds, &local) == nullptr) return XXX_E_FAIL;

    const std::string path(Path);
    const size_t slash = path.rfind('/');
    char_t folder[64];
    // A folder under the path's directory by local date and hour: for "/data/rec/vrd.dat" it is
    // "/data/rec/YYYY-MM-DD/HH".
    std::snprintf(folder, sizeof(folder), "/%.4d-%.2d-%.2d/%.2d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour);
    const std::string directory = path.substr(0, slash) + folder;
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) {
        LogError << "DataCollecter, cannot create folder " << directory << ": " << ec.message() << streamEndl;
        return XXX_E_FILE_CREATE;
    }
    // The stem ends at the first dot of the last component ("vrd"). The extension is the path's
    // last four characters (".dat"). Together they give "vrd_YYYY-MM-DD_HH_MM_SS.dat".
    std::string last = path.substr(slash + 1);
    const std::string stem = last.substr(0, last.find('.'));
    const std::string extension = path.size() >= 4 ? path.substr(path.size() - 4) : path;
    char_t stamp[64];
    strftime(stamp, sizeof(stamp), "_%Y-%m-%d_%H_%M_%S", &local);
    const std::string base = directory + "/" + stem + stamp;

    // Created exclusively: a file of the same name (opened within the same second)
    // is never overwritten; the new one gets a number before its extension.
    std::string name;
    XXX_RESULT result = XXX_E_FILE_CREATE;
    for (int suffix = 0; suffix < kMaxNameSuffix; ++suffix) {
        name = suffix == 0 ? base + extension : base + "_" + std::to_string(suffix) + extension;
        result = m_DataFile.CreateA(name.c_str(), 3, 3, 0);  // read-write, mode 0666
        if (XXX_SUCCEEDED(result)) break;
        if (::access(name.c_str(), F_OK) != 0) break;  // failed for another reason than a name taken
    }
    if (XXX_FAILED(result)) {
        LogError << "DataCollecter, cannot create DAT file " << name << ", result: " << HexCode(result) << streamEndl;
        return result;
    }
    m_RealWriteOffset = 0;
    // Only magic and version are written now. The seek leaves the rest of the header for
    // WriteRemainderDataAndCloseFile to fill. Records start at SARN_FILE_HEADER_SIZE, matching the
    // offsets AppendRecord hands out.
    uint8_t head[SARN_FILE_TOTAL_LENGTH_OFFSET];
    std::memcpy(head + SARN_FILE_MAGIC_OFFSET, SARN_FILE_MAGIC, SARN_TAG_SIZE);
    std::memcpy(head + SARN_FILE_VERSION_OFFSET, SARN_FILE_VERSION, SARN_TAG_SIZE);
    result = WriteAll(head, sizeof(head));
    if (XXX_SUCCEEDED(result)) result = m_DataFile.Seek(0, int64_t(SARN_FILE_HEADER_SIZE));
    if (XXX_FAILED(result)) {
        LogError << "DataCollecter, cannot write the header of " << name << ", result: " << HexCode(result)
                 << streamEndl;
        m_DataFile.Close();
        return result;
    }
    // From here each flushed buffer lands at m_RealWriteOffset.
    m_RealWriteOffset = SARN_FILE_HEADER_SIZE;
    m_WriteFailed = false;
    {
        XXX_MutexGuard guard(m_OperationMutex);
        // The name is published under the lock for GetCurrentFileName, and the file is marked open
        // only after that.
        m_DataFileName = name;
    }
    m_FinishWritingFile.store(false);
    LogInfo << "DataCollecter, new DAT file: " << name << streamEndl;
    return XXX_OK;
}

// Indexes must hold the records flushed into this file, in order; it gets emptied into the
// trailer.
XXX_RESULT DataCollecter::WriteRemainderDataAndCloseFile(std::list<tagSarnRecordIndex>& Indexes) {
    if (m_FinishWritingFile.load()) return XXX_OK;
    XXX_RESULT result = XXX_OK;
    const uint64_t count = Indexes.size();
    const uint64_t index_offset = m_RealWriteOffset;
    // The index starts where the data ends, and the file ends after one index entry per record and
    // the end tag.
    const uint64_t total = index_offset + SARN_RECORD_INDEX_SIZE * count + SARN_TAG_SIZE;
    if (m_WriteFailed) {
        // Some records never reached the file: an index would not match them. The
        // file stays unfinished (zero index offset); its whole records can still
        // be read from offset 208.
        LogWarn << "WriteRemainderDataAndCloseFile, records were lost, " << m_DataFileName << " left unfinished"
                << streamEndl;
    } else {
        // The header from its total length on (magic and version are written at creation).
        constexpr uint64_t from = SARN_FILE_TOTAL_LENGTH_OFFSET;
        uint8_t header[SARN_FILE_HEADER_SIZE - from];
        std::memset(header, 0, sizeof(header));
        PutU64(header, total);
        // Both model-name fields are copied in full, zero padded.
        for (int i = 0; i < 2; ++i) {
            std::memcpy(header + SARN_FILE_MODEL_NAME_OFFSET[i] - from, m_VrdModelName[i], SARN_MODEL_NAME_SIZE);
        }
        PutU64(header + SARN_FILE_RECORD_COUNT_OFFSET - from, count);
        PutU64(header + SARN_FILE_INDEX_OFFSET_OFFSET - from, index_offset);
        std::vector<uint8_t> trailer(SARN_RECORD_INDEX_SIZE * count + SARN_TAG_SIZE);
        uint8_t* p = trailer.data();
        for (const auto& entry : Indexes) {
            PutU64(p, entry.Time);
            PutU64(p + 8, entry.FileOffset);
            p += SARN_RECORD_INDEX_SIZE;
        }
        std::memcpy(p, SARN_FILE_END_TAG, SARN_TAG_SIZE);
        // Index and end tag first, the header fields last: a file whose close did
        // not complete keeps a zero index offset and reads as unfinished.
        result = m_DataFile.Seek(0, int64_t(index_offset));
        if (XXX_SUCCEEDED(result)) result = WriteAll(trailer.data(), trailer.size());
        if (XXX_SUCCEEDED(result)) result = m_DataFile.Seek(0, int64_t(from));
        if (XXX_SUCCEEDED(result)) result = WriteAll(header, sizeof(header));
        if (XXX_SUCCEEDED(result)) {
            if (m_RealWriteOffset + trailer.size() != total) {
                LogWarn << "WriteRemainderDataAndCloseFile, logic error(file length is wrong)" << streamEndl;
            }
            // Kept as the record count and size of the last finished file.
            m_RecordNumber = count;
            m_FileSize = total;
        } else {
            LogError << "WriteRemainderDataAndCloseFile, failed to finish " << m_DataFileName
                     << ", result: " << HexCode(result) << streamEndl;
        }
    }
    // The descriptor is closed whatever happened, so that recording never goes on
    // into a file whose header could not be written; the next file is a new one.
    XXX_RESULT closed = m_DataFile.Close();
    if (XXX_FAILED(closed)) {
        LogError << "WriteRemainderDataAndCloseFile, failed to close " << m_DataFileName << streamEndl;
        if (XXX_SUCCEEDED(result)) result = closed;
    }
    m_FinishWritingFile.store(true);
    return result;
}

// Called with the lock held. Hands the filled write buffer to the writer as the read buffer and
// gives writers the empty one: 3 MB used of 4 MB gives UsedBytes 3145728. Given Indexes (a
// rotation or the end), it also moves every pending index entry out and restarts the offsets at
// the header size for the next file. The half-full flush passes null because its records stay in
// the same file.
void_t DataCollecter::SwapBuffers(uint64_t* UsedBytes, std::list<tagSarnRecordIndex>* Indexes) {
    *UsedBytes = m_BufferSize - m_BufferAvailableSize;
    m_BufferAvailableSize = m_BufferSize;
    std::swap(m_ReadBufferPtr, m_WriteBufferPtr);
    if (Indexes != nullptr) {
        m_FileOffset = SARN_FILE_HEADER_SIZE;
        Indexes->splice(Indexes->end(), m_Indexes);
    }
}

void_t DataCollecter::FlushBuffer(uint64_t UsedBytes) {
    // Runs without the lock, on the buffer no writer fills. With no file open, or after an earlier
    // failed write, the bytes are discarded and the file is marked as having lost records, so its
    // index is not written.
    if (UsedBytes == 0) return;
    if (m_FinishWritingFile.load() || m_WriteFailed) {
        m_WriteFailed = true;
        return;
    }
    XXX_RESULT result = WriteAll(m_ReadBufferPtr, size_t(UsedBytes));
    if (XXX_FAILED(result)) {
        LogError << "DataCollecter, failed to write " << (unsigned long long)UsedBytes << " bytes to "
                 << m_DataFileName << ", result: " << HexCode(result) << streamEndl;
        m_WriteFailed = true;
        return;
    }
    // Tracks the file position where the next buffer, and finally the index, will go.
    m_RealWriteOffset += UsedBytes;
}

void_t DataCollecter::DataFileProcessEntry() {
    // Inside the window, the first pass creates a file; outside it, the first rotation task that
    // finds the window open does.
    if (CheckWorkingTime()) m_CloseFileFlag.store(true);
    while (!m_DataFileProcessThreadExitFlag.load()) {
        if (m_CloseFileFlag.exchange(false)) {
            XXX_RESULT result = XXX_OK;
            if (m_FinishWritingFile.load()) {
                // No file is open (first rotation, or the last creation failed):
                // whatever is buffered was appended for the file about to be
                // created, from offset 208 on, so it stays in the buffer.
                result = CreateFileAndWriteHeaderData(m_FilePath);
            } else if (XXX_SUCCEEDED(m_OperationMutex.Lock(LinuxMutex::XXX_WAIT_INFINITE))) {
                uint64_t used = 0;
                std::list<tagSarnRecordIndex> indexes;
                SwapBuffers(&used, &indexes);
                m_OperationMutex.Unlock();
                // Swap under the lock, then flush and close without it, then create the next file.
                // Records appended meanwhile go into the new write buffer with offsets for the new
                // file.
                FlushBuffer(used);
                WriteRemainderDataAndCloseFile(indexes);
                result = CreateFileAndWriteHeaderData(m_FilePath);
            }
            // CheckWritable hands this failure to writers until a creation succeeds.
            m_CreateFileResult.store(XXX_FAILED(result) ? result : XXX_OK);
            // Stop clears the switch and asks for the exit under the lock; a Stop
            // that came during the creation must find the switch off afterwards.
            if (XXX_SUCCEEDED(m_OperationMutex.Lock(LinuxMutex::XXX_WAIT_INFINITE))) {
                if (!m_DataFileProcessThreadExitFlag.load()) m_SamplingDataEnable.store(true);
                m_OperationMutex.Unlock();
            }
        }
        if (!m_FinishWritingFile.load() &&
            XXX_SUCCEEDED(m_OperationMutex.Lock(LinuxMutex::XXX_WAIT_INFINITE))) {
            uint64_t used = 0;
            // More than half the write buffer is used; with 4 MB, less than 2 MB free starts a
            // flush and leaves writers the other buffer.
            boolean_t half_full = m_BufferAvailableSize < m_BufferSize / 2;
            if (half_full) SwapBuffers(&used, nullptr);
            m_OperationMutex.Unlock();
            if (half_full) FlushBuffer(used);
        }
        // Counts the passes of this loop.
        m_WriterPasses.fetch_add(1);
        usleep(kWriterRoundMicroseconds);
    }
    // Final flush, under the lock so that no writer appends at the same time
    // (sampling is off: writers test it again under the lock).
    uint64_t used = 0;
    std::list<tagSarnRecordIndex> indexes;
    if (XXX_SUCCEEDED(m_OperationMutex.Lock(LinuxMutex::XXX_WAIT_INFINITE))) {
        SwapBuffers(&used, &indexes);
        m_OperationMutex.Unlock();
    }
    // With no file open, the buffered records have nowhere to go.
    if (m_FinishWritingFile.load()) {
        if (!indexes.empty()) {
            LogError << "DataCollecter, " << (unsigned long long)indexes.size()
                     << " records lost: no DAT file could be created" << streamEndl;
        }
    } else {
        FlushBuffer(used);
        WriteRemainderDataAndCloseFile(indexes);
    }
    // Cleared last: Stop waits on this mark before destroying the thread.
    m_DataFileProcessThreadWorking.store(false);
}

// Thread entry: Argument is the recorder that Start passes.
void_t* DataCollecter::DataFileProcessProcess(void_t* Argument) {
    static_cast<DataCollecter*>(Argument)->DataFileProcessEntry();
    return nullptr;
}

// The pending count rises before Schedule1, so the release callback can never bring it below zero;
// it is taken back when nothing was scheduled.
TASK_HANDLE DataCollecter::ScheduleRotation() {
    m_RotationTasksPending.fetch_add(1);
    TASK_HANDLE task = m_TaskQueue->Schedule1(uint64_t(m_SaveFileInterval), &DataCollecter::DataFileCloseProcess,
                                              &DataCollecter::RotationTaskReleased, this);
    if (task == nullptr) m_RotationTasksPending.fetch_sub(1);
    return task;
}

void_t DataCollecter::RotationTaskReleased(void_t* Argument) {
    // The last access to the recorder by this task.
    static_cast<DataCollecter*>(Argument)->m_RotationTasksPending.fetch_sub(1);
}

// Runs on the task queue after each save interval. Inside the window it asks the writer thread to
// rotate; outside it, the open file simply stays open. It then schedules its successor under the
// lock, so the chain of one-shot tasks goes on until Stop, and m_SaveFileTimeoutTask names the
// latest task for Stop to take off.
void_t DataCollecter::DataFileCloseProcess(void_t* Argument) {
    DataCollecter* self = static_cast<DataCollecter*>(Argument);
    if (self->CheckWorkingTime()) self->m_CloseFileFlag.store(true);
    XXX_MutexGuard guard(self->m_OperationMutex);
    if (XXX_FAILED(guard.Result()) || !self->m_DataCollecting.load() ||
        self->m_DataFileProcessThreadExitFlag.load()) {
        // Stopping: the chain ends here.
        self->m_SaveFileTimeoutTask = nullptr;
        return;
    }
    self->m_SaveFileTimeoutTask = self->ScheduleRotation();
    if (self->m_SaveFileTimeoutTask == nullptr) {
        timeval now;
        gettimeofday(&now, nullptr);
        LogWarn << "DataFileCloseProcess, " << (long)now.tv_sec << ":" << (long)now.tv_usec
                << ", error, m_SaveFileTimeoutTask=NULL" << streamEndl;
    }
}
