/* Error numbers used by the kernel services and the module (asm-generic values). */
#pragma once

#ifndef EPERM
/* Each guard keeps a definition made earlier, such as the C library's, so host code may include
   both headers without redefinition. The values are positive; kernel calls return them negated, as
   in -EINVAL. */
#define EPERM 1
#endif
#ifndef ENOENT
#define ENOENT 2
#endif
#ifndef EINTR
#define EINTR 4
#endif
#ifndef EIO
#define EIO 5
#endif
#ifndef ENXIO
#define ENXIO 6
#endif
#ifndef E2BIG
#define E2BIG 7
#endif
#ifndef EBADF
#define EBADF 9
#endif
#ifndef EAGAIN
#define EAGAIN 11
#endif
#ifndef ENOMEM
#define ENOMEM 12
#endif
#ifndef EACCES
#define EACCES 13
#endif
#ifndef EFAULT
#define EFAULT 14
#endif
#ifndef EBUSY
#define EBUSY 16
#endif
#ifndef EEXIST
#define EEXIST 17
#endif
#ifndef ENODEV
#define ENODEV 19
#endif
#ifndef ENOTDIR
#define ENOTDIR 20
#endif
#ifndef EISDIR
#define EISDIR 21
#endif
#ifndef EINVAL
#define EINVAL 22
#endif
#ifndef ENOTTY
#define ENOTTY 25
#endif
#ifndef EFBIG
#define EFBIG 27
#endif
#ifndef ENOSPC
#define ENOSPC 28
#endif
#ifndef ESPIPE
#define ESPIPE 29
#endif
#ifndef ERANGE
#define ERANGE 34
#endif
#ifndef ENOSYS
#define ENOSYS 38
#endif
#ifndef ELNRNG
#define ELNRNG 48
#endif
#ifndef ETIME
#define ETIME 62
#endif
#ifndef ECOMM
#define ECOMM 70
#endif
#ifndef EPROTO
#define EPROTO 71
#endif
#ifndef EOVERFLOW
#define EOVERFLOW 75
#endif
#ifndef EILSEQ
#define EILSEQ 84
#endif
#ifndef ETIMEDOUT
#define ETIMEDOUT 110
#endif
/* Kernel-internal codes, never seen by user space. */
#define ERESTARTSYS 512
/* In Linux an ioctl handler returns this for a command it does not know, and the VFS turns it into
   ENOTTY for the caller. */
#define ENOIOCTLCMD 515
/* Below MAX_ERRNO like the other codes here, so it too can be carried by ERR_PTR. */
#define ENOTSUPP 524
