// Compiled as in the module, beside the driver's sources: what the hosted tests
// and fuzz targets declare of the driver must match its own headers, or the build
// stops here. The records (driver_records.hpp): each one's size and every field's
// offset. The functions (driver_calls.hpp): declared again after the driver's
// own, where another result type is a conflicting declaration and other parameters
// make a second function of the name, whose address ONE_FUNCTION cannot take.
#include <linux/types.h>
#include "kfile.h"
#include "kfirmware.h"
#include "kspi.h"
#include "ksync.h"
#include "ktiva.h"
#include "sfsattrib.h"
#include "driver_calls.hpp"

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

// Every function of driver_calls.hpp.
#define ONE_FUNCTION(name) static_assert(sizeof(decltype(&name)) != 0, #name)
ONE_FUNCTION(kf_open);
ONE_FUNCTION(kf_open_locked);
ONE_FUNCTION(kf_close);
ONE_FUNCTION(kf_read);
ONE_FUNCTION(kf_write);
ONE_FUNCTION(kf_ioctl);
ONE_FUNCTION(kf_sync);
ONE_FUNCTION(ksync_sleep_jiffies);
ONE_FUNCTION(ksync_sleep_ms);
ONE_FUNCTION(ksync_lock);
ONE_FUNCTION(ksync_unlock);
ONE_FUNCTION(KSpiInit);
ONE_FUNCTION(kspi_tx);
ONE_FUNCTION(kspi_rx);
ONE_FUNCTION(kspi_rx_byte);
ONE_FUNCTION(kspi_tx_byte);
ONE_FUNCTION(kspi_tx_rx);
ONE_FUNCTION(ktiva_wait_ack);
ONE_FUNCTION(ktiva_send_frame);
ONE_FUNCTION(ktiva_recv_frame);
ONE_FUNCTION(ktiva_recv_bootloader_frame);
ONE_FUNCTION(TivaRevive);
ONE_FUNCTION(TivaCmdPing);
ONE_FUNCTION(TivaCmdGetStatus);
ONE_FUNCTION(TivaCmdGetFirmwareVersion);
ONE_FUNCTION(TivaCmdGetADC);
ONE_FUNCTION(TivaCmdGetUptime);
ONE_FUNCTION(TivaCmdGetAddress);
ONE_FUNCTION(TivaCmdSetAddress);
ONE_FUNCTION(TivaCmdGetDeviceCaps);
ONE_FUNCTION(TivaCmdSetBacklight);
ONE_FUNCTION(TivaCmdGetI2C);
ONE_FUNCTION(TivaCmdSetI2C);
ONE_FUNCTION(TivaCmdGetMatSer);
ONE_FUNCTION(TivaCmdStartBootloader);
ONE_FUNCTION(TivaCmdGetBootloaderStatus);
ONE_FUNCTION(TivaCmdStartDownload);
ONE_FUNCTION(TivaCmdSendDataBlock);
ONE_FUNCTION(TivaCmdReset);
ONE_FUNCTION(SfAttLockFirmware);
ONE_FUNCTION(KfwOnDataDropped);
ONE_FUNCTION(KfwUploadInfoReady);
ONE_FUNCTION(KfwQueryUploadInfo);
ONE_FUNCTION(KfwLookupImgHeader);
ONE_FUNCTION(KfwMatchMaterialNum);
