// A scripted byte channel under the module's frame layer and commands (ktiva.cpp,
// compiled freestanding as in the module and linked into a host test): what the
// controller sends, what the host sent, the tick counter, the sleeps, the log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>
#include "driver_records.hpp"

namespace vumotest::fakelink {

struct Link {
	std::deque<std::uint8_t> rx;		       // bytes the controller will send; 0x00 once empty
	std::vector<std::vector<std::uint8_t>> tx;     // messages the host sent
	std::vector<std::size_t> rx_sizes;	       // receive transfers, by length
	unsigned long jiffies = 0xFFFFFF00UL;	       // close to the 32-bit wrap
	unsigned sleeps = 0;
	int rx_error = 0;	     // negative errno for every receive transfer
	int rx_error_after = -1;     // ... only after this many receive transfers
	int tx_error = 0;	     // negative errno for every send transfer
	bool short_rx = false;	     // multi-byte receives come back one byte short
	std::vector<std::string> log; // printk texts without the level marker
};

// The link the fakes act on; reset for every test.
Link &link();
void reset();

} // namespace vumotest::fakelink

// The module's functions under test (C++ linkage, as in the module).
struct file;
int ktiva_wait_ack(file *pf);
int ktiva_send_frame(file *pf, unsigned char cmd, const void *data, std::size_t count);
int ktiva_recv_frame(file *pf, unsigned char cmd, void *buf, std::size_t capacity);
int ktiva_recv_bootloader_frame(file *pf, unsigned char cmd, void *buf, std::size_t capacity);
int TivaRevive(file *pf);
int TivaCmdPing(file *pf);
int TivaCmdGetStatus(file *pf, unsigned char *pstatus);
int TivaCmdGetFirmwareVersion(file *pf, int *phw, int *psw);
int TivaCmdGetADC(file *pf, _TIVA_ADC *padc);
int TivaCmdGetUptime(file *pf, unsigned long long *puptime);
int TivaCmdGetAddress(file *pf, unsigned int address, unsigned int *pvalue);
int TivaCmdSetAddress(file *pf, unsigned int address, unsigned int value);
int TivaCmdGetDeviceCaps(file *pf, _TIVA_DCAP *pcaps);
int TivaCmdSetBacklight(file *pf, unsigned int period, unsigned int duty);
int TivaCmdGetI2C(file *pf, unsigned char device, unsigned char reg, unsigned char count, void *buf,
		  std::size_t capacity);
int TivaCmdSetI2C(file *pf, unsigned char device, unsigned char reg, const void *data, std::size_t count);
int TivaCmdGetMatSer(file *pf, _TIVA_MAT_SER *pms);
int TivaCmdStartBootloader(file *pf);
int TivaCmdGetBootloaderStatus(file *pf, unsigned char *pstatus);
int TivaCmdStartDownload(file *pf, unsigned int address, std::size_t size);
int TivaCmdSendDataBlock(file *pf, const void *data, std::size_t count);
int TivaCmdReset(file *pf);
extern int g_sw;
