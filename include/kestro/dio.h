/*
 * Exports of the DIO library libKestro.so (32-bit i386; also built 64-bit for
 * testing). Valid C99 and C++17. Every function uses C linkage and the
 * platform's default calling convention (cdecl on i386).
 *
 * The library gives a host numbered digital inputs and outputs of up to 16
 * I/O devices listed in the binary device file "Configs/DIO.cfg" in the
 * directory of the host executable: chains of serial modules on COM ports,
 * polled on the host's thread inside _DIO_ReadOut, and network modules, each
 * served by a thread of its own from _DIO_Open to _DIO_Close.
 *
 * Calling order: _DIO_Init; _DIO_Open; any number of point calls
 * (_DIO_ReadIn, _DIO_ReadOut, _DIO_WriteOut) and read-back calls; _DIO_Close
 * before the host unloads the library. After _DIO_Close the host may call
 * _DIO_Open again, or _DIO_Init to reload the file.
 *
 * Threading: the host calls the exports from one thread at a time; nothing in
 * the library serialises concurrent host calls.
 *
 * Pointers: every pointer argument is a buffer of the caller's that must not
 * be null; the library does not keep it after the call.
 *
 * Global numbers: inputs, and separately outputs, are numbered globally by
 * the device file. A number is unknown when it is not in the file's number
 * table or no device record covers it; calls on an unknown number return 0.
 */
#ifndef KESTRO_DIO_H_
#define KESTRO_DIO_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KESTRO_EXPORT __attribute__((visibility("default")))

/* DioKind: the Kind field of a device record. Any other value makes a record
 * belong to no family; the point calls answer 0 for its points. */
enum {
  DIO_KIND_OFF = 0, /* network device switched off: holds a slot, never connected */
  DIO_KIND_IP = 1,  /* network module */
  DIO_KIND_COM = 2  /* chain of one to four serial modules on one COM port */
};

/* DioState: the state byte of an input or output. */
enum {
  DIO_NODATA = 11, /* no valid value: no reply, bad reply, not connected, unknown */
  DIO_VALID = 22,  /* value valid */
  DIO_OFF = 33     /* device switched off */
};

/* DioComState: the port state of a record, as _DIO_State reports it. */
enum {
  COM_CLOSED = 0, /* port not open (open failed, or closed) */
  COM_OPEN = 3,   /* port open and configured */
  COM_FAILED = -1 /* the port failed its check in _DIO_ReadOut and did not reopen */
};

/* _DIO_Init: loads "Configs/DIO.cfg" (opened for reading and writing, never
 * created, never written) and resets the live state of the devices in use.
 * Open devices are closed first. Fills table[512]: for record i, bytes
 * 16i..16i+15 hold the dotted IPv4 address text of a network record
 * (DIO_KIND_IP or DIO_KIND_OFF), NUL-padded, and bytes 256+16i..256+16i+11
 * the 12 tag bytes of a DIO_KIND_IP record; every other byte is 0.
 * Returns the number of devices in the file, or -1 when the file cannot be
 * opened for reading and writing (missing, read-only, locked) or describes
 * more than the library holds (more than 16 devices or 8 network devices,
 * number tables above 576 inputs or 128 outputs, a device with more than 36
 * inputs or 8 outputs, a COM device with other than 1..4 modules). After -1
 * every number is unknown and table is all zeros. */
KESTRO_EXPORT int32_t _DIO_Init(uint8_t* table);

/* _DIO_Open: opens the COM ports and connects the network modules. Returns a
 * mask with two bits per network slot s (bits 2s and 2s+1, slot s being the
 * s-th network record): 3 connected, 1 connection failed, 0 switched off or
 * no such slot. Returns 0 when no device is configured or only COM devices
 * are. Calling it again without _DIO_Close first closes everything and opens
 * it anew. Network modules are connected one after the other on TCP port
 * 5025 with the device passwords from the environment variables
 * KESTRO_PASSWORD_1 and KESTRO_PASSWORD_2 (a missing one is not tried); a
 * module that accepts the connection but never answers holds the call for
 * about 13.5 s, one that cannot be reached for up to 2 s. */
KESTRO_EXPORT int32_t _DIO_Open(void);

/* _DIO_Close: stops the network threads, disconnects the network modules and
 * closes every COM port. Returns 1; may be called at any time, also twice. */
KESTRO_EXPORT int32_t _DIO_Close(void);

/* _DIO_State: *state = the DioComState of record 0..15 (for records that are
 * not COM devices, the value read from the file until _DIO_Close, then 0).
 * Returns 1, or 0 (state untouched) for an index outside 0..15. */
KESTRO_EXPORT int32_t _DIO_State(int32_t record, int32_t* state);

/* _DIO_GetIns / _DIO_GetOuts: *total = number of valid input (output)
 * numbers, *base = the lowest valid number. Return 1. */
KESTRO_EXPORT int32_t _DIO_GetIns(int32_t* total, int32_t* base);
KESTRO_EXPORT int32_t _DIO_GetOuts(int32_t* total, int32_t* base);

/* _DIO_ReadIn: *state = DioState of the input; *flag = a byte that changes
 * whenever the input changes: its lowest bit is the last level when the
 * input's normal level is not 0, the inverted level when it is 0.
 * Reading the last input (local 5) of a connected network module asks its
 * thread for a fresh reading, which later reads show.
 * Returns 1; 0 for an unknown number (state DIO_NODATA, flag 0) or a device
 * of unknown kind. */
KESTRO_EXPORT int32_t _DIO_ReadIn(int32_t number, uint8_t* state, uint8_t* flag);

/* _DIO_ReadOut: *state = DioState of the output, *value = its value 0 or 1.
 * On a COM device a read of the first output of the module whose turn it is
 * runs one step of the serial exchange; a read of the device's output 0
 * first checks the port and reopens it when needed. Reading the last relay
 * (local 3) of a connected network module asks for a fresh reading.
 * Returns 1; 0 for an unknown number or a device of unknown kind (state
 * DIO_NODATA, value 1); -1 when the COM port or device failed (state
 * DIO_NODATA, value 1). */
KESTRO_EXPORT int32_t _DIO_ReadOut(int32_t number, uint8_t* state, uint8_t* value);

/* _DIO_WriteOut: sets an output. Any value other than 0 counts as 1. A COM
 * output takes the value at once (state DIO_VALID) and sends it with its
 * module's next command; a network relay command is queued for the module's
 * thread and dropped when the module is not connected. Returns 1; 0 for an
 * unknown number or a device of unknown kind. */
KESTRO_EXPORT int32_t _DIO_WriteOut(int32_t number, uint8_t value);

/* _DIO_ReadInName / _DIO_ReadOutName: copies the 128-byte name of the input
 * (output), unchanged. Returns 1; 0 for an unknown number, with 128 zero
 * bytes in name. */
KESTRO_EXPORT int32_t _DIO_ReadInName(int32_t number, char* name);
KESTRO_EXPORT int32_t _DIO_ReadOutName(int32_t number, char* name);

/* _DIO_ReadInSets: *a and *b = the input's two settings from the file.
 * Returns 1; 0 for an unknown number (a and b untouched). */
KESTRO_EXPORT int32_t _DIO_ReadInSets(int32_t number, int32_t* a, int32_t* b);

/* _DIO_ReadNorm: *norm = the input's normal level (0 or not 0). Returns 1; 0
 * for an unknown number (norm untouched). */
KESTRO_EXPORT int32_t _DIO_ReadNorm(int32_t number, uint8_t* norm);

/* _DIO_ReadLUTs: copies the whole number tables of the file, 576 input
 * numbers and 128 output numbers, including entries beyond the totals.
 * Returns 1. */
KESTRO_EXPORT int32_t _DIO_ReadLUTs(int32_t* in, int32_t* out);

#ifdef __cplusplus
}
#endif

#endif /* KESTRO_DIO_H_ */
