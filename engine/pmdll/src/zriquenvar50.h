/* The engine library's boundary: the records and exported C functions that the desktop program
 * binds. Only what is declared with ZR_EXPORT is visible outside the library. */
#ifndef ZRIQUENVAR50_H
#define ZRIQUENVAR50_H

#ifdef ZR_BUILDING_ENGINE
#define ZR_EXPORT __attribute__((visibility("default")))
#else
#define ZR_EXPORT
#endif

#ifdef __cplusplus
#define ZR_EXTERN_C extern "C"
#else
#define ZR_EXTERN_C
#endif

#define ZR_API ZR_EXTERN_C ZR_EXPORT

#endif
