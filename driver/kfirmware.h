/* Firmware image: recognition and validation of an image written into
 * firmware/image, and its hand-off to the upload work. */
#pragma once
#include <linux/types.h>

/* Header magic words and where the header may start. */
#define KFW_MAGIC1 0xFF01FF02u
#define KFW_MAGIC2 0xFF03FF04u
#define KFW_HEADER_LAST_OFFSET 1024u
/* Nothing is examined before the first magic word of a header at the last place could
 * have arrived: 1024 + 4 = 1028 bytes. */
#define KFW_MIN_EXAMINED (KFW_HEADER_LAST_OFFSET + 4u)
/* Text places: 15 + 1 NUL = 16 bytes, 23 + 1 NUL = 24 bytes. */
#define KFW_MATERIAL_NR_ROOM 16u
#define KFW_BUILD_NR_ROOM 24u

/* All fields little-endian, as on the target. */
typedef struct _KFW_IMG_HEADER {
	u32 nMagic1;
	u32 nMagic2;
	u32 nImgLength; /* the whole image, counted from its first byte */
	u32 nImgCRC32;	/* CRC-32 of the image without these four bytes */
	u8 abReserved1[16];
	s32 nOffsMaterialNr; /* from the image's first byte */
	s32 nOffsBuildNr;
	u8 abReserved2[32];
} KFW_IMG_HEADER, *LPKFW_IMG_HEADER;
typedef const KFW_IMG_HEADER *LPCKFW_IMG_HEADER;
static_assert(sizeof(KFW_IMG_HEADER) == 72, "the header block spans 72 bytes");

/* Where the header of the image in progress was found. */
typedef struct _KFW_DROP_CTX {
	LPCKFW_IMG_HEADER pHeader; /* null until found */
} KFW_DROP_CTX, *LPKFW_DROP_CTX;

/* An accepted image, handed from the validator to the upload work. */
typedef struct _TIVA_UPLOAD_INFO {
	const u8 *pImgData;
	u32 nCbImg;
	LPCKFW_IMG_HEADER pHeader;
	const char *pszMaterialNr;
	const char *pszBuildNr;
	u32 bReady;
} TIVA_UPLOAD_INFO, *LPTIVA_UPLOAD_INFO;

/* 1 accepted and published; 0 more data needed; -1 no header or wrong CRC;
 * -EILSEQ a length the received data or the buffer cannot match; -EINVAL a
 * complete image whose text places are out of range. */
int KfwOnDataDropped(const u8 *data, size_t count, LPKFW_DROP_CTX pctx);
/* 1 while an accepted image waits for its upload. */
int KfwUploadInfoReady(void);
/* Takes the published record: 1 with *pinfo filled, 0 when none was ready. */
int KfwQueryUploadInfo(LPTIVA_UPLOAD_INFO pinfo);
LPCKFW_IMG_HEADER KfwLookupImgHeader(const u8 *data, size_t count);
int KfwMatchMaterialNum(const char *pszText, const char *pszPattern);
