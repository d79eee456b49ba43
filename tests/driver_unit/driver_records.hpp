// The module's records as hosted tests and fuzz targets see them. The driver's
// headers cannot be included beside the C library's (their <linux/...> would find
// its headers), so the records are written here once more; declarations_check.cpp,
// compiled as in the module, holds each against the driver's own (its size and
// every field's offset), so that a change in the driver stops the build instead of
// corrupting a test's memory. The functions are in driver_calls.hpp.
#pragma once
#if __STDC_HOSTED__
#include <cstddef>
#endif

struct _KFW_IMG_HEADER;
struct _KFW_DROP_CTX {
	const _KFW_IMG_HEADER *pHeader;
};
struct _TIVA_UPLOAD_INFO {
	const unsigned char *pImgData;
	unsigned int nCbImg;
	const _KFW_IMG_HEADER *pHeader;
	const char *pszMaterialNr;
	const char *pszBuildNr;
	unsigned int bReady;
};

// Records hosted code handles as bytes only (replies land in buffers of exactly
// this size).
struct _TIVA_ADC;
struct _TIVA_DCAP;
struct _TIVA_MAT_SER;
constexpr size_t kTivaAdcSize = 24;
constexpr size_t kTivaDcapSize = 12;
constexpr size_t kTivaMatSerSize = 40;
