/* Firmware image hand-off to the upload work. */
#pragma once

/* True while a validated image waits for its upload. */
int KfwUploadInfoReady(void);
