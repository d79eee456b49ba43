// Compiled as in the module, beside the driver's sources: the hosted tests' copy
// of the driver's records (driver_records.hpp) must match the driver's own, field
// by field, or the build stops here.
#include <linux/types.h>
#include "kfirmware.h"
#include "ktiva.h"

namespace hosted {
#include "driver_records.hpp"
}

#define SAME_FIELD(record, field)                                                                        \
	static_assert(__builtin_offsetof(record, field) == __builtin_offsetof(hosted::_##record, field) && \
			      sizeof(record::field) == sizeof(hosted::_##record::field),                       \
		      #record "." #field " differs from driver_records.hpp")

static_assert(sizeof(KFW_DROP_CTX) == sizeof(hosted::_KFW_DROP_CTX), "KFW_DROP_CTX differs from driver_records.hpp");
SAME_FIELD(KFW_DROP_CTX, pHeader);

static_assert(sizeof(TIVA_UPLOAD_INFO) == sizeof(hosted::_TIVA_UPLOAD_INFO),
	      "TIVA_UPLOAD_INFO differs from driver_records.hpp");
SAME_FIELD(TIVA_UPLOAD_INFO, pImgData);
SAME_FIELD(TIVA_UPLOAD_INFO, nCbImg);
SAME_FIELD(TIVA_UPLOAD_INFO, pHeader);
SAME_FIELD(TIVA_UPLOAD_INFO, pszMaterialNr);
SAME_FIELD(TIVA_UPLOAD_INFO, pszBuildNr);
SAME_FIELD(TIVA_UPLOAD_INFO, bReady);

static_assert(sizeof(TIVA_ADC) == hosted::kTivaAdcSize, "TIVA_ADC differs from driver_records.hpp");
static_assert(sizeof(TIVA_DCAP) == hosted::kTivaDcapSize, "TIVA_DCAP differs from driver_records.hpp");
static_assert(sizeof(TIVA_MAT_SER) == hosted::kTivaMatSerSize, "TIVA_MAT_SER differs from driver_records.hpp");
