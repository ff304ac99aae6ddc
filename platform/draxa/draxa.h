/*
 * The C interface of the device-management library libdraxa.so, as this
 * system calls it. Written from what the device collector needs; our own
 * stand-in under platform/draxa implements it for machines without the
 * library.
 *
 * Every function but draxaErrString returns 0 on success and a failure code
 * otherwise, which draxaErrString describes. Devices are addressed by index
 * 0 to count - 1, the count being what draxaInitDevs reports.
 */
#ifndef QUELLITH_PLATFORM_DRAXA_H
#define QUELLITH_PLATFORM_DRAXA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t draxaReturn_t;

/* Device memory in bytes. */
typedef struct draxaMemory {
  uint64_t total;
  uint64_t used;
  uint64_t free;
} draxaMemory;

/* Core and memory utilization of a device in percent. */
typedef struct draxaUtilization {
  uint32_t gpu;
  uint32_t memory;
} draxaUtilization;

/* Device type numbers. */
enum {
  DRAXA_DEVICE_CPU = 0,
  DRAXA_DEVICE_GPU = 1,
  DRAXA_DEVICE_NPU = 2,
  DRAXA_DEVICE_ACCELERATOR = 3,
  DRAXA_DEVICE_ALL = 4
};

/* The sharing flag that means "this system may share the device". */
enum { DRAXA_SUPPORTS_SHARING = 1 };

/* Size of the text buffers handed to the getters. */
enum { DRAXA_TEXT_LENGTH = 256 };

/* Opens the library and reports the device count. */
draxaReturn_t draxaInitDevs(int32_t* count);
/* Closes the library. */
draxaReturn_t draxaFiniDevs(void);
/* A zero-terminated description of a code, owned by the library; may be NULL. */
const char* draxaErrString(draxaReturn_t code);

draxaReturn_t draxaGetDeviceStat(uint32_t* status, int32_t index);
draxaReturn_t draxaGetDeviceType(uint32_t* type, int32_t index);
draxaReturn_t draxaGetDeviceMemInfo(draxaMemory* memory, int32_t index);
draxaReturn_t draxaGetDeviceUtilization(draxaUtilization* utilization, int32_t index);
draxaReturn_t draxaSupportDuzedQuellith(int32_t* flag, int32_t index);

/* Text getters: write a zero-terminated text of at most `length` bytes. */
draxaReturn_t draxaGetDeviceVendor(char* buffer, int32_t length, int32_t index);
draxaReturn_t draxaGetDeviceModel(char* buffer, int32_t length, int32_t index);
draxaReturn_t draxaGetDeviceUUID(char* buffer, int32_t length, int32_t index);
draxaReturn_t draxaGetPlatformName(char* buffer, int32_t length, int32_t index);
draxaReturn_t draxaGetPlatformVendor(char* buffer, int32_t length, int32_t index);
draxaReturn_t draxaGetPlatformDriverVersion(char* buffer, int32_t length, int32_t index);
draxaReturn_t draxaGetPlatformExtensions(char* buffer, int32_t length, int32_t index);
draxaReturn_t draxaGetPlatformToolkitsPath(char* buffer, int32_t length, int32_t index);
draxaReturn_t draxaGetPlatformCompilerPath(char* buffer, int32_t length, int32_t index);
/* Takes no length: the library keeps the text within DRAXA_TEXT_LENGTH bytes. */
draxaReturn_t draxaGetPlatformVersion(char* buffer, int32_t index);

#ifdef __cplusplus
}
#endif

#endif
