/* The binary interface between a control module and the program that hosts it.
 *
 * A module is a shared library that exports one C function, mv_module_entry.
 * The host asks it for the interface version it was built against; a module
 * that does not speak that version returns NULL and is not used.
 *
 * Objects are called late-bound: one invoke entry takes a dispatch id and an
 * array of variant arguments and fills one variant result. Texts travel as
 * UTF-16 code units, like the platform's strings, so a path that is not valid
 * UTF-8 survives the trip (see platform/text/PathCodec.h).
 *
 * A call carries how long it may wait on storage in all: the host's window
 * thread gives each of its handlers one bound, whatever it calls, and a
 * module has no other way to know what is left of it.
 *
 * Nothing may throw across this interface: every entry reports failure by its
 * return code.
 */
#ifndef MORVEK_CONTROL_ABI_H
#define MORVEK_CONTROL_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MV_ABI_VERSION 2u

/* Return codes, with the values the classic platform used. */
#define MV_S_OK 0
#define MV_E_FAIL ((int32_t)0x80004005)
#define MV_E_OUTOFMEMORY ((int32_t)0x8007000E)
#define MV_E_NOCLASS ((int32_t)0x80040111)        /* CLASS_E_CLASSNOTAVAILABLE */
#define MV_E_MEMBERNOTFOUND ((int32_t)0x80020003) /* DISP_E_MEMBERNOTFOUND */
#define MV_E_TYPEMISMATCH ((int32_t)0x80020005)   /* DISP_E_TYPEMISMATCH */
#define MV_E_EXCEPTION ((int32_t)0x80020009)      /* DISP_E_EXCEPTION */
#define MV_E_BADPARAMCOUNT ((int32_t)0x8002000E)  /* DISP_E_BADPARAMCOUNT */
#define MV_E_REGISTRY ((int32_t)0x80040150)       /* SELFREG_E_CLASS */

typedef enum MvVarType {
    MV_VT_EMPTY = 0,
    MV_VT_I2 = 2,
    MV_VT_I4 = 3,
    MV_VT_R4 = 4,
    MV_VT_R8 = 5,
    MV_VT_BSTR = 8,
    MV_VT_BOOL = 11
} MvVarType;

typedef struct MvString {
    const uint16_t* chars; /* UTF-16 code units, not terminated */
    uint32_t length;       /* in code units */
} MvString;

typedef struct MvVariant {
    uint16_t type; /* MvVarType */
    union {
        int16_t i2;
        int32_t i4;
        float r4;
        double r8;
        int16_t boolean; /* -1 true, 0 false */
        MvString str;    /* owned by whoever filled the variant; see clear */
    } value;
} MvVariant;

typedef struct MvDispatch MvDispatch;

typedef struct MvDispatchVtbl {
    /* Ends the object; the pointer is invalid afterwards. */
    void (*release)(MvDispatch* self);
    /* Calls the member with this dispatch id. Arguments are in call order
     * (the first argument first) and stay the caller's. The result is set to
     * MV_VT_EMPTY for members that give nothing; a text result is owned by
     * the object until the caller hands it back with clear_result.
     * within_ns is the longest the call may wait on storage, in nanoseconds
     * from its start (0: not at all); negative: the member's own bound. */
    int32_t (*invoke)(MvDispatch* self, int32_t dispid, const MvVariant* args, uint32_t argc,
                      MvVariant* result, int64_t within_ns);
    /* Frees what invoke put into a result and sets it to MV_VT_EMPTY. */
    void (*clear_result)(MvDispatch* self, MvVariant* result);
} MvDispatchVtbl;

struct MvDispatch {
    const MvDispatchVtbl* vtbl;
};

typedef struct MvModule {
    uint32_t abi_version;
    /* Creates an object of the class, whose id is given in its braced text
     * form, e.g. "{3B00B10D-6EF0-11D1-A6AA-0020AFE4DE54}". */
    int32_t (*create_instance)(const char* clsid, MvDispatch** out);
    /* Writes the registration records of the module's classes, pointing at
     * the module's own absolute path, or removes them. */
    int32_t (*register_server)(void);
    int32_t (*unregister_server)(void);
} MvModule;

typedef const MvModule* (*MvModuleEntry)(uint32_t host_abi_version);

#define MV_MODULE_ENTRY_NAME "mv_module_entry"

#ifdef __cplusplus
}
#endif

#endif
