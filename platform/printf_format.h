// platform/printf_format.h - the compiler's check of printf-like formats, for
// the C library the console's printf runs on: on Windows mingw-w64's own
// (C99, with %zu and %lld; CMake asks for it), not the system runtime's.
#pragma once

#if defined(__MINGW32__)
#define VN_PRINTF_LIKE(format_index, first_argument) [[gnu::format(gnu_printf, format_index, first_argument)]]
#else
#define VN_PRINTF_LIKE(format_index, first_argument) [[gnu::format(printf, format_index, first_argument)]]
#endif
