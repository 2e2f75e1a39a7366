#ifndef WENK_LOG_H
#define WENK_LOG_H

/*
 * libwenk_log: writes time-stamped text lines into two alternating, size-capped
 * files, LOG_ODM_System_1.txt and LOG_ODM_System_2.txt, in the log folder of the
 * data root ("/userdata/log" unless PALK_DATA_ROOT names another root).
 *
 * SetLogParam, SetLogLevel, _PrintLog and RecordLog have C linkage; the other
 * calls are C++ functions.
 */

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define WENK_LOG_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#define WENK_LOG_EXPORT __attribute__((visibility("default")))
#else
#define WENK_LOG_PRINTF(fmt_index, first_arg)
#define WENK_LOG_EXPORT
#endif

typedef enum wenkm_log_level_t {
    LOG_LEVEL_BEGIN = 0,
    LOG_LEVEL_DEBUG = 0,
    LOG_LEVEL_NORMAL = 1,
    LOG_LEVEL_WARNING = 2,
    LOG_LEVEL_ERROR = 3,
    LOG_LEVEL_END = 3
} wenkm_log_level_t;

typedef enum wenkm_device_type_t {
    DEVICE_TYPE_BEGIN = 0,
    DEVICE_TYPE_HQB = 0,
    DEVICE_TYPE_LMRT = 1,
    DEVICE_TYPE_KDU = 2,
    DEVICE_TYPE_DRL = 3,
    DEVICE_TYPE_END = 3
} wenkm_device_type_t;

#ifdef __cplusplus
extern "C" {
#endif

/* Level, cap of each file (log_size_m MiB, kept within 1 to 2047) and echo to
 * standard output. log_dir_path is kept as given; the files stay in the log
 * folder of the data root. The device type has no effect. */
WENK_LOG_EXPORT void SetLogParam(const char* log_dir_path, wenkm_log_level_t log_level,
                                 wenkm_device_type_t device_type, int log_size_m, int print_log);

WENK_LOG_EXPORT void SetLogLevel(wenkm_log_level_t LogLevel);

/* One time-stamped line ("%Y-%m-%d %H:%M:%S %.3ldms,<text>"), written when Level is
 * not below the current level. The text carries its own line end. */
WENK_LOG_EXPORT void _PrintLog(wenkm_log_level_t Level, const char* Format, ...) WENK_LOG_PRINTF(2, 3);

/* The formatted text written unchanged (no time stamp). */
WENK_LOG_EXPORT void RecordLog(const char* format, ...) WENK_LOG_PRINTF(1, 2);

#ifdef __cplusplus
}

/* Writes an already formatted text. */
WENK_LOG_EXPORT void inner_add_log(const char* string);

/* One line per byte, each the byte as two upper-case hexadecimal digits. */
WENK_LOG_EXPORT void print_uint8(wenkm_log_level_t log_level, uint8_t* list, size_t size);

/* When errno is not 0: "error name:%s", "error:%d" and "error meaning:%s" at level 3,
 * all three about the error number found on entry. */
WENK_LOG_EXPORT void printLastError(const char* error_name);

/* Does nothing. */
WENK_LOG_EXPORT void print_image_data_sum(const char* image_name, uint8_t* image, size_t image_size);

WENK_LOG_EXPORT bool char_pointer_is_empty(const char* pointer);
#endif

#endif /* WENK_LOG_H */
