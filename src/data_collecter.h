#pragma once
// The data recorder: callers append records (images, detections, frame pairs ...)
// from their own threads into an in-memory buffer; the recorder's writer thread
// moves the buffered bytes to the current data file, and a task on the shared
// timed task queue asks it to close the file and open the next one at a fixed
// interval. Files go into date and hour folders below the configured path and are
// recorded only while the time of day lies in the configured window.

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <list>
#include <string>

#include "command_pipeline/timer_task_queue.h"
#include "data_collecter_types.h"
#include "osal/linux_file.h"
#include "osal/linux_mutex.h"
#include "osal/linux_thread.h"
#include "osal/xxx_memory.h"

// Returned by every writer while sampling is off (before the first file of a
// Start, and after Stop).
constexpr XXX_RESULT DATA_COLLECTER_E_SAMPLING_OFF = XXX_MAKE_RESULT(0x80000006u);

// The text "hour:minute" into tm_hour and tm_min. XXX_E_FAIL (with an error line)
// when a field is missing or out of range.
XXX_RESULT StrToTime(const char_t* Text, tm* Time);

// Store the IEEE bits of Value most significant byte first (unchanged on a
// big-endian machine).
void_t SaveFloat(uint8_t* Buffer, float Value, boolean_t BigEndianArchitecture);
void_t SaveDouble(uint8_t* Buffer, double Value, boolean_t BigEndianArchitecture);

class DataCollecter {
public:
    typedef ReferrencePtr<TimerTaskQueue> TaskQueuePtr;
    // Source of the wall-clock time (records, file names, the daily window).
    typedef void_t (*WallClockFunction)(timeval* Now);

    DataCollecter();
    ~DataCollecter();
    DataCollecter(const DataCollecter&) = delete;
    DataCollecter& operator=(const DataCollecter&) = delete;

    // FilePath: the pattern of every file name ("/dir/name.ext": files become
    // /dir/YYYY-MM-DD/HH/name_YYYY-MM-DD_HH_MM_SS.ext). StartTime/EndTime "h:m";
    // equal times record at any time of day.
    XXX_RESULT Init(const char_t* FilePath, size_t BufferSizeInMagebyte, const TaskQueuePtr& TaskQueue,
                    int32_t SaveFileIntervalInSecond, const char_t* StartTime, const char_t* EndTime,
                    const char_t* ModelName1, const char_t* ModelName2);
    XXX_RESULT Deinit();
    XXX_RESULT Start();
    // Stops sampling and waits until the writer thread has written the remaining
    // records and closed the file, and until every rotation task the task queue has
    // already taken has run. Never call it from a task of that same queue: a rotation
    // task taken in the same pass would wait behind the caller, and Stop never returns.
    XXX_RESULT Stop();
    XXX_RESULT EnableSave(boolean_t Enable);
    XXX_RESULT SetTestModeShiftTime(int32_t Channel, const tagShiftTime& ShiftTime);

    // Writers. 0: recorded (or outside the daily window: nothing written).
    // DATA_COLLECTER_E_SAMPLING_OFF: not sampling. XXX_E_INVALID_ARGUMENT: a channel
    // outside 0..3, a bad length, or a record larger than the buffer.
    // XXX_E_OUT_OF_MEMORY: the record does not fit the free buffer now (dropped).
    // The creation failure code while no file could be created.
    XXX_RESULT WriteImage(int16_t ChannelIndex, SarnMainDataType MainType, SarnBaseSubDataType SubType, int16_t Type,
                          int16_t Width, int16_t Height, int16_t BitWidth, int16_t Quality, uint64_t Timestamp,
                          uint64_t SequenceNumber, int32_t DataLength, const uint8_t* Data);
    XXX_RESULT WriteEscalatorWorkStatusData(const uint8_t* Data, uint32_t Length);
    XXX_RESULT WriteObjectTrackConfigData(int16_t Channel, const uint8_t* Data, uint32_t Length);
    XXX_RESULT WriteObjectTrackObjectInfoData(int16_t Channel, const std::list<tagSarnObjectTrackObjectInfo>& Objects);
    XXX_RESULT WriteDeepLearningObjectInfoData(int16_t Channel, uint64_t SequenceNumber,
                                               const std::list<tagSarnDeepLearningObjectInfo>& Objects);
    XXX_RESULT WriteAlarmInfo(int16_t Channel, int16_t TriggerAlarmType, int16_t CurrentAlarmType,
                              int16_t AlarmAction, int16_t VoiceIndex, uint64_t TriggerTime);
    XXX_RESULT WriteRemoteEscalatorCommand(int16_t OperationType);
    XXX_RESULT WriteEscalatorOperation(int16_t Channel, int16_t OperationType);
    XXX_RESULT WriteTimerOperationData(int16_t Channel, int16_t TimerType, int16_t OperationType);
    XXX_RESULT WriteObjectTrackMonitorInputSN(uint64_t Channel1SN, uint64_t Channel2SN);

    // Test seams and statistics.
    void_t SetWallClock(WallClockFunction Clock);
    uint64_t GetDroppedRecordNumber() const { return m_DroppedRecords.load(); }
    // Writers accept records (a file has been opened since Start).
    boolean_t IsSampling() const { return m_SamplingDataEnable.load(); }
    // Name of the file being written, empty when none is open.
    std::string GetCurrentFileName();
    // Rounds the writer thread has completed since the recorder was made (each one
    // looks at the rotation request and the buffer once).
    uint64_t GetWriterPassNumber() const { return m_WriterPasses.load(); }

private:
    template <typename Fill>
    XXX_RESULT AppendRecord(int32_t Channel, int16_t MainType, int16_t SubType, uint64_t PayloadLength, Fill&& FillPayload);
    XXX_RESULT CheckWritable(int32_t Channel);
    uint64_t RecordTime(int32_t Channel);
    boolean_t CheckWorkingTime();
    XXX_RESULT CreateFileAndWriteHeaderData(const char_t* Path);
    XXX_RESULT WriteRemainderDataAndCloseFile(std::list<tagSarnRecordIndex>& Indexes);
    XXX_RESULT WriteAll(const uint8_t* Data, size_t Size);
    void_t FlushBuffer(uint64_t UsedBytes);
    void_t SwapBuffers(uint64_t* UsedBytes, std::list<tagSarnRecordIndex>* Indexes);
    void_t DataFileProcessEntry();
    static void_t* DataFileProcessProcess(void_t* Argument);
    static void_t DataFileCloseProcess(void_t* Argument);
    static void_t RotationTaskReleased(void_t* Argument);
    TASK_HANDLE ScheduleRotation();

    char_t m_FilePath[4096];
    boolean_t m_LoadedStorage;
    char_t m_VrdModelName[2][SARN_MODEL_NAME_SIZE];
    LinuxMutex m_OperationMutex;
    boolean_t m_MutexCreated;
    LinuxFile m_DataFile;
    std::string m_DataFileName;
    // Statistics no code reads (they are there for a debugger or a core dump): the
    // final length and record count of the last closed file, and the bytes (records
    // and index entries) appended since Start.
    uint64_t m_FileSize;
    uint64_t m_TotalFileSize;
    uint64_t m_BufferSize;
    SafePtr<uint8_t, DefaultObjectsDeleter> m_FirstBuffer;
    SafePtr<uint8_t, DefaultObjectsDeleter> m_SecondBuffer;
    uint64_t m_BufferAvailableSize;
    uint8_t* m_ReadBufferPtr;
    uint8_t* m_WriteBufferPtr;
    TaskQueuePtr m_TaskQueue;
    int64_t m_SaveFileInterval;  // microseconds
    TASK_HANDLE m_SaveFileTimeoutTask;
    std::atomic<boolean_t> m_CloseFileFlag;
    uint64_t m_RecordNumber;  // statistics, see m_FileSize
    std::list<tagSarnRecordIndex> m_Indexes;
    uint64_t m_FileOffset;
    uint64_t m_RealWriteOffset;
    std::atomic<boolean_t> m_FinishWritingFile;
    boolean_t m_BigEndianArchitecture;
    std::atomic<boolean_t> m_DataCollecting;
    std::atomic<boolean_t> m_SamplingDataEnable;
    LinuxThread m_DataFileProcessThread;
    std::atomic<boolean_t> m_DataFileProcessThreadExitFlag;
    std::atomic<boolean_t> m_DataFileProcessThreadWorking;
    tagShiftTime m_TestModeShiftTime[SARN_CHANNEL_NUMBER];
    boolean_t m_CheckTimeFlag;
    tm m_StartTime;
    tm m_EndTime;

    // Failure of the last file creation (0 once a file is open again).
    std::atomic<XXX_RESULT> m_CreateFileResult;
    // A write of buffered records failed: the file's index would not match its
    // records, so it is left unfinished at close.
    boolean_t m_WriteFailed;
    std::atomic<uint64_t> m_DroppedRecords;
    // Rotation tasks scheduled and not yet released by the queue (which it does
    // once per task: after running it, or when it is unscheduled). A task the
    // pumping thread has already taken cannot be unscheduled; Stop waits for it so
    // that none touches the recorder after it.
    std::atomic<int32_t> m_RotationTasksPending;
    std::atomic<WallClockFunction> m_WallClock;
    std::atomic<uint64_t> m_WriterPasses;
};
