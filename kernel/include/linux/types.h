/* Basic kernel types. Usable from the freestanding module and from host code
 * (the typedefs match the C library's where both exist). */
#pragma once

typedef unsigned char u8;
typedef signed char s8;
typedef unsigned short u16;
typedef signed short s16;
typedef unsigned int u32;
typedef signed int s32;
typedef unsigned long long u64;
typedef signed long long s64;

typedef u8 __u8;
typedef u16 __u16;
typedef u32 __u32;
typedef u64 __u64;
typedef s8 __s8;
typedef s16 __s16;
typedef s32 __s32;
typedef s64 __s64;

typedef __SIZE_TYPE__ size_t;
/* The signed size_t: int on 32-bit ARM, long on 64-bit, as the C library has it. */
typedef __PTRDIFF_TYPE__ ssize_t;
typedef __INT64_TYPE__ loff_t;
typedef unsigned short umode_t;
typedef unsigned int gfp_t;
typedef int pid_t;
typedef long long time64_t;
typedef void *fl_owner_t;

#ifndef NULL
#define NULL __null
#endif
