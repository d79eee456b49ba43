/* Firmware image intake. Images are not validated yet, so none is ever ready. */
#include <linux/kernel.h>
#include "kfirmware.h"

int KfwUploadInfoReady(void)
{
	return 0;
}
