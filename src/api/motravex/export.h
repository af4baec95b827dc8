/* What the shared library exports: the library is built with hidden visibility (on Windows:
 * with these declarations exported and nothing else), so only declarations marked MOTRAVEX_API
 * are seen by the programs that link it. */
#ifndef MOTRAVEX_EXPORT_H
#define MOTRAVEX_EXPORT_H

#if defined(_WIN32) && defined(MOTRAVEX_BUILDING_DLL)
#define MOTRAVEX_API __declspec(dllexport)
#elif defined(_WIN32)
#define MOTRAVEX_API
#else
#define MOTRAVEX_API __attribute__((visibility("default")))
#endif

#endif
