/*
 * vumospistub: the command interface of the earlier tool vumo_spi (one single-letter
 * command per call, its output formats and exit statuses), carried out with plain
 * open/read/write/lseek/close on the vumospi driver's sysfs tree.
 *
 * Every number the old tool kept in an unsigned long is kept here in 32 bits, so
 * that outputs and refusals are the 32-bit target's on any host.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef uint32_t u32;
typedef int32_t s32;

#define TEXT_MAX 256  /* the most the text attributes are read for */
#define TIME_TEXT_MAX 256 /* the buffer a formatted time is made in */

/* One command option: the file below /sys/vumo/tiva it works on, how that file is
 * opened, the base of the option's argument (0: it takes none) and the byte written
 * to rtc/ctrl (0: none). */
typedef struct {
	int nOption;
	const char *pszFile;
	int nOpenMode;
	int nArgBase;
	unsigned char bCtrl;
} TOOL_COMMAND;
typedef const TOOL_COMMAND *LPCTOOL_COMMAND;

static const TOOL_COMMAND g_tCommands[] = {
	{'w', "rtc/ctrl", O_RDWR, 0, 1},
	{'s', "rtc/ctrl", O_RDWR, 0, 2},
	{'r', "rtc/uxts64bin", O_RDONLY, 0, 0},
	{'t', "rtc/ctrl", O_RDWR, 0, 3},
	{'i', "mem/mem", O_RDONLY, 16, 0},
	{'o', "mem/mem", O_RDWR, 16, 0},
	{'v', "firmware/version", O_RDONLY, 0, 0},
	{'a', "adc/AdcBin", O_RDONLY, 0, 0},
	{'u', "uptime", O_RDONLY, 0, 0},
	{'b', "backlight/dutycycle", O_WRONLY, 10, 0},
};

/* Two controller addresses the old tool answered from elsewhere than controller
 * memory. A read handler returns 0 with the word, or the failing call's result; a
 * write handler returns 0 or the failing call's result. */
typedef struct {
	u32 nAddress;
	int (*pfnRead)(u32 *pnValue);
	int (*pfnWrite)(u32 nValue);
} TOOL_LEGACY_ADDR;

static int _LegacyGetTivaTemp(u32 *pnValue);
static int _LegacySetBacklightBrightness(u32 nValue);

static const TOOL_LEGACY_ADDR g_tLegAddrMap[] = {
	{0x200003A0u, _LegacyGetTivaTemp, NULL},
	{0x200004E4u, NULL, _LegacySetBacklightBrightness},
};

/* The analog record of adc/AdcBin: six signed 32-bit values in native order. */
typedef struct {
	s32 UVers;
	s32 UBatV3;
	s32 TempBoard;
	s32 UV5Vsys;
	s32 UV3V6Bat;
	s32 TempTIVA;
} TIVA_ADC;

_Static_assert(sizeof(TIVA_ADC) == 24, "adc/AdcBin is 24 bytes");

static const char *g_pszSysfs = "/sys";

__attribute__((format(printf, 1, 2))) static void _Print(const char *pszFormat, ...)
{
	va_list ap;
	va_start(ap, pszFormat);
	vfprintf(stdout, pszFormat, ap);
	va_end(ap);
	fflush(stdout);
}

__attribute__((format(printf, 1, 2))) static void _Error(const char *pszFormat, ...)
{
	va_list ap;
	va_start(ap, pszFormat);
	vfprintf(stderr, pszFormat, ap);
	va_end(ap);
	fflush(stderr);
}

static void _ShowUsage(void)
{
	fprintf(stdout,
		"\nvumospistub V 1.0\n"
		"  Stub to replace vumo_spi.\n"
		"  Implements vumo_spi command interface using Vumo SysFs.\n"
		"  Usage: vumospistub [opt]\n"
		"    -w System Time to RTC\n"
		"    -s RTC to System Time\n"
		"    -r Read RTC\n"
		"    -t Test I2C\n"
		"    -i <Addr HEX>, Read from addr\n"
		"    -o <Addr HEX> <data HEX>, Write to addr\n"
		"    -v Get Firmware Version\n"
		"    -a Get Analog Values\n"
		"    -u Tiva Uptime\n"
		"    -b Backlight in %% (0 .. 100)\n");
	fflush(stdout);
}

/* Exit status after a failed operation: the failing call's result cut to 8 bits, as
 * the system would cut it, but never 0 (success) nor 1 (an unknown option). */
static int _FailStatus(long long nResult)
{
	int nStatus = (int)(nResult & 0xFF);
	return nStatus > 1 ? nStatus : 255;
}

/* "Error: %s!" for a failed operation. A step that failed without failing a call (a
 * short count, a wrong position, a text that does not parse) left errno as some
 * earlier call had it: it is reported as an I/O error instead. */
static int _OpFailed(long long nResult)
{
	if (nResult >= 0)
		errno = EIO;
	_Error("Error: %s!\n", strerror(errno));
	return _FailStatus(nResult);
}

/* The value a 32-bit strtoul gives for a text that strtoull read as nValue: the
 * magnitude saturates at all ones, as on the target. */
static u32 _Narrow(const char *pszText, unsigned long long nValue, int *pbRange)
{
	while (*pszText == ' ' || (*pszText >= '\t' && *pszText <= '\r'))
		pszText++;
	unsigned long long nMagnitude = *pszText == '-' ? 0 - nValue : nValue;
	*pbRange = nMagnitude > UINT32_MAX;
	return *pbRange ? UINT32_MAX : (u32)nValue;
}

/* strtoul in base nBase, refusing a text with anything after the number, a number
 * beyond 32 bits and (because a script's unset variable would otherwise write 0)
 * an empty text. Callers pass only texts whose value is used. */
static int _StrToULong(const char *pszText, u32 *pnResult, int nBase)
{
	char *pszEnd;
	int bRange;

	if (*pszText == '\0')
		return 0;
	errno = 0;
	unsigned long long nValue = strtoull(pszText, &pszEnd, nBase);
	if (*pszEnd != '\0' || errno == ERANGE)
		return 0;
	*pnResult = _Narrow(pszText, nValue, &bRange);
	return !bRange;
}

/* "%lu" of sscanf on the target: the next number of *ppszText, its magnitude
 * saturating at 32 bits; advances past it. 0 when there is no number. */
static int _ScanULong(const char **ppszText, u32 *pnResult)
{
	unsigned long long nValue;
	int nStart, nEnd;
	int bRange;

	if (sscanf(*ppszText, " %n%llu%n", &nStart, &nValue, &nEnd) != 1)
		return 0;
	*pnResult = _Narrow(*ppszText + nStart, nValue, &bRange);
	*ppszText += nEnd;
	return 1;
}

/* Opens pszFile below the tiva directory of the sysfs root. */
static int _OpenTiva(const char *pszFile, int nMode)
{
	char szPath[PATH_MAX];
	int n = snprintf(szPath, sizeof szPath, "%s/vumo/tiva/%s", g_pszSysfs, pszFile);
	if (n < 0 || (size_t)n >= sizeof szPath) {
		errno = ENAMETOOLONG;
		return -1;
	}
	return open(szPath, nMode);
}

/* Reads up to TEXT_MAX bytes of text, terminated after what was read; returns the
 * count or -1. */
static ssize_t _ReadText(int fd, char szText[TEXT_MAX + 1])
{
	ssize_t n = read(fd, szText, TEXT_MAX);
	szText[n > 0 ? n : 0] = '\0';
	return n;
}

static int _LegacyGetTivaTemp(u32 *pnValue)
{
	TIVA_ADC tadc;
	int fd = _OpenTiva("adc/AdcBin", O_RDONLY);
	if (fd < 0)
		return fd;
	ssize_t n = read(fd, &tadc, sizeof tadc);
	int nErr = errno;
	close(fd);
	errno = nErr;
	if (n != (ssize_t)sizeof tadc) {
		if (n > 0)
			return (int)n;
		if (n == 0) /* an empty record is a failure, not a success */
			errno = EIO;
		return -1;
	}
	*pnValue = (u32)tadc.TempTIVA;
	return 0;
}

static int _LegacySetBacklightBrightness(u32 nValue)
{
	char szText[TEXT_MAX];
	int nLen = snprintf(szText, sizeof szText, "%u", (unsigned)nValue);
	int fd = _OpenTiva("backlight/dutycycle", O_WRONLY);
	if (fd < 0)
		return fd;
	ssize_t n = write(fd, szText, (size_t)nLen);
	int nErr = errno;
	close(fd);
	errno = nErr;
	if (n == nLen)
		return 0;
	if (n > 0)
		return (int)n;
	if (n == 0) /* nothing written is a failure, not a success */
		errno = EIO;
	return -1;
}

/* Index of the RTC type in the old tool's list (0 MCP7940, 1 DS3231), -1 when the
 * driver reports neither. */
static int _RtcTypeIndex(void)
{
	char szType[TEXT_MAX + 1];
	int fd = _OpenTiva("rtc/type", O_RDONLY);
	if (fd < 0)
		return -1;
	ssize_t n = _ReadText(fd, szType);
	close(fd);
	if (n <= 0)
		return -1;
	if (strncmp(szType, "MCP7940", 7) == 0)
		return 0;
	if (strncmp(szType, "DS3231", 6) == 0)
		return 1;
	return -1;
}

/* Broken-down UTC time of a signed 64-bit count of seconds since 1970, computed here
 * instead of by gmtime so that it is right where time_t has 32 bits (days to civil
 * date after H. Hinnant, "chrono-Compatible Low-Level Date Algorithms"). */
static int _SecondsToTm(int64_t t, struct tm *ptm)
{
	int64_t nDays = t / 86400, nSecs = t % 86400;
	if (nSecs < 0) {
		nSecs += 86400;
		nDays--;
	}
	nDays += 719468; /* days from 0000-03-01 to 1970-01-01 */
	int64_t nEra = (nDays >= 0 ? nDays : nDays - 146096) / 146097;
	int64_t nDoe = nDays - nEra * 146097;                                       /* 0..146096 */
	int64_t nYoe = (nDoe - nDoe / 1460 + nDoe / 36524 - nDoe / 146096) / 365; /* 0..399 */
	int64_t nDoy = nDoe - (365 * nYoe + nYoe / 4 - nYoe / 100);                /* 0..365, from March */
	int64_t nMp = (5 * nDoy + 2) / 153;                                        /* 0..11, March first */
	int64_t nYear = nYoe + nEra * 400 + (nMp >= 10);
	if (nYear - 1900 > INT_MAX || nYear - 1900 < INT_MIN) {
		errno = EOVERFLOW;
		return 0;
	}
	memset(ptm, 0, sizeof *ptm);
	ptm->tm_year = (int)(nYear - 1900);
	ptm->tm_mon = (int)(nMp < 10 ? nMp + 2 : nMp - 10);
	ptm->tm_mday = (int)(nDoy - (153 * nMp + 2) / 5 + 1);
	ptm->tm_hour = (int)(nSecs / 3600);
	ptm->tm_min = (int)(nSecs / 60 % 60);
	ptm->tm_sec = (int)(nSecs % 60);
	return 1;
}

static int _FormatTime(int64_t t, char szText[TIME_TEXT_MAX])
{
	struct tm tmUtc;
	if (!_SecondsToTm(t, &tmUtc))
		return 0;
	strftime(szText, TIME_TEXT_MAX, "%y/%m/%d,%H:%M:%S", &tmUtc);
	return 1;
}

/* -w, -s, -t: the command byte for rtc/ctrl, then what the command prints. */
static int _CmdRtcCtrl(int fd, LPCTOOL_COMMAND pCmd, int nRtcType)
{
	char szTime[TIME_TEXT_MAX];
	ssize_t n = write(fd, &pCmd->bCtrl, 1);
	if (n != 1)
		return _OpFailed(n);
	if (pCmd->nOption == 't') {
		_Print("I2C-Test Success!\n");
		return 0;
	}
	if (!_FormatTime((int64_t)time(NULL), szTime))
		return _OpFailed(-1);
	if (pCmd->nOption == 'w')
		_Print("SYSTIME(%d) \"%s\"\n", nRtcType, szTime);
	else
		_Print("RTCTIME(ok/%d) \"%s\"\n", nRtcType, szTime);
	return 0;
}

static int _CmdReadRtc(int fd, int nRtcType)
{
	char szTime[TIME_TEXT_MAX];
	int64_t t;
	ssize_t n = read(fd, &t, sizeof t);
	if (n != (ssize_t)sizeof t)
		return _OpFailed(n);
	if (!_FormatTime(t, szTime))
		return _OpFailed(-1);
	_Print("RTCTIME(ok/%d) \"%s\"\n", nRtcType, szTime);
	return 0;
}

static const TOOL_LEGACY_ADDR *_LegacyRow(u32 nAddress)
{
	for (size_t i = 0; i < sizeof g_tLegAddrMap / sizeof g_tLegAddrMap[0]; i++)
		if (g_tLegAddrMap[i].nAddress == nAddress)
			return &g_tLegAddrMap[i];
	return NULL;
}

/* Positions the memory file at the controller address (offset zero-extended). */
static int _SeekAddress(int fd, u32 nAddress)
{
	off_t nPos = lseek(fd, (off_t)nAddress, SEEK_SET);
	if (nPos != (off_t)nAddress)
		return _OpFailed(nPos);
	return 0;
}

static int _CmdMemRead(int fd, u32 nAddress)
{
	const TOOL_LEGACY_ADDR *pRow = _LegacyRow(nAddress);
	u32 nWord;
	int r;

	if (pRow && pRow->pfnRead) {
		r = pRow->pfnRead(&nWord);
		if (r != 0)
			return _OpFailed(r);
	} else {
		if ((r = _SeekAddress(fd, nAddress)) != 0)
			return r;
		ssize_t n = read(fd, &nWord, sizeof nWord);
		if (n != (ssize_t)sizeof nWord)
			return _OpFailed(n);
	}
	_Print("Addr:%08lX Data:%08X\n", (unsigned long)nAddress, (unsigned)nWord);
	return 0;
}

static int _CmdMemWrite(int fd, u32 nAddress, u32 nWord)
{
	const TOOL_LEGACY_ADDR *pRow = _LegacyRow(nAddress);
	int r;

	if (pRow && pRow->pfnWrite) {
		r = pRow->pfnWrite(nWord);
		if (r != 0)
			return _OpFailed(r);
		_Print("Addr:%08lX ret:%d\n", (unsigned long)nAddress, r);
		return 0;
	}
	if ((r = _SeekAddress(fd, nAddress)) != 0)
		return r;
	ssize_t n = write(fd, &nWord, sizeof nWord);
	if (n != (ssize_t)sizeof nWord)
		return _OpFailed(n);
	_Print("Addr:%08lX ret:0\n", (unsigned long)nAddress);
	return 0;
}

static int _CmdVersion(int fd)
{
	char szText[TEXT_MAX + 1];
	const char *psz = szText;
	u32 nHw, nSw;
	ssize_t n = _ReadText(fd, szText);
	if (n < 0)
		return _OpFailed(n);
	if (!_ScanULong(&psz, &nHw) || !_ScanULong(&psz, &nSw))
		return _OpFailed(n);
	_Print("Tivia Firmware Version HW : 0x%.8lX SW: 0x%.8lX\n", (unsigned long)nHw, (unsigned long)nSw);
	return 0;
}

static int _CmdAdc(int fd)
{
	TIVA_ADC tadc;
	ssize_t n = read(fd, &tadc, sizeof tadc);
	if (n != (ssize_t)sizeof tadc)
		return _OpFailed(n);
	_Print("UVers    : %5.2f\n", (double)tadc.UVers / 100 + 0.4);
	_Print("UBATV3   : %5.2f\n", (double)tadc.UBatV3 / 100);
	_Print("TEMP     : %5.2f\n", (double)tadc.TempBoard / 10);
	_Print("UV5VSYS  : %5.2f\n", (double)tadc.UV5Vsys / 100);
	_Print("UV3V6BAT : %5.2f\n", (double)tadc.UV3V6Bat / 100);
	/* the die sensor's count: 147.5 C at 0, falling 187.5 C over the 12-bit range */
	_Print("TEMPTIVA : %5.2f\n", 147.5 - ((double)tadc.TempTIVA * 187.5) * (1.0 / 4096));
	return 0;
}

/* The driver keeps the uptime in 64 bits: converted in 64 bits, it stays right past
 * the 49.7 days that 32 bits of milliseconds hold. */
static int _CmdUptime(int fd)
{
	char szText[TEXT_MAX + 1];
	unsigned long long nMs;
	ssize_t n = _ReadText(fd, szText);
	if (n < 0)
		return _OpFailed(n);
	if (sscanf(szText, "%llu", &nMs) != 1)
		return _OpFailed(n);
	unsigned long long nMinutes = nMs / 60000, nRest = nMinutes % 1440;
	_Print("%llu d %02d:%02d\n", nMs / 86400000, (int)(nRest / 60), (int)(nRest % 60));
	return 0;
}

static int _CmdBacklight(int fd, u32 nPercent)
{
	char szText[TEXT_MAX];
	int nLen = snprintf(szText, sizeof szText, "%lu", (unsigned long)nPercent);
	ssize_t n = write(fd, szText, (size_t)nLen);
	if (n != nLen)
		return _OpFailed(n);
	return 0;
}

static LPCTOOL_COMMAND _FindCommand(int nOption)
{
	for (size_t i = 0; i < sizeof g_tCommands / sizeof g_tCommands[0]; i++)
		if (g_tCommands[i].nOption == nOption)
			return &g_tCommands[i];
	return NULL;
}

/* A usage error: the message, then the usage text. */
static int _UsageError(const char *pszMessage)
{
	_Error("%s", pszMessage);
	_ShowUsage();
	return 255;
}

int main(int argc, char *argv[])
{
	LPCTOOL_COMMAND pCmd = NULL;
	u32 nOptNumber = 0, nPlainValue = 0;
	int bOptNumber = 0, bPlainValue = 0, bPlainEmpty = 0, nCommands = 0, nRtcType = -1;
	int nOpt, fd, nStatus;

	if (argc < 2)
		return _UsageError("Error: No command provided!\n");

	const char *pszSysfs = getenv("VUMO_SYSFS");
	if (pszSysfs && *pszSysfs)
		g_pszSysfs = pszSysfs;

	/* "-": plain arguments come back in order as code 1; ":": a missing option
	 * argument comes back as ':' and getopt prints nothing itself. */
	while ((nOpt = getopt(argc, argv, "-:wsrti:o:vaub:")) != -1) {
		if (nOpt == 1) {
			/* An empty plain argument is 0 as strtoul reads it; only -o uses the
			 * value, so only -o refuses it (below). */
			bPlainEmpty = *optarg == '\0';
			if (bPlainEmpty)
				nPlainValue = 0;
			else if (!_StrToULong(optarg, &nPlainValue, 16)) {
				_Error("Invalid argument: %s\n", optarg);
				return 255;
			}
			bPlainValue = 1;
			continue;
		}
		if (nOpt == ':')
			continue;
		LPCTOOL_COMMAND pNext = _FindCommand(nOpt);
		if (!pNext) {
			_ShowUsage();
			return 1;
		}
		if (pNext->nArgBase) {
			if (!_StrToULong(optarg, &nOptNumber, pNext->nArgBase)) {
				_Error("Invalid argument: %s\n", optarg);
				_ShowUsage();
				return 255;
			}
			bOptNumber = 1;
		}
		pCmd = pNext;
		if (++nCommands > 1)
			return _UsageError("Error: Only one command may be provided!\n");
	}

	if (!pCmd)
		return _UsageError("Error: Invalid command or missing arguments!\n");

	switch (pCmd->nOption) {
	case 'w':
	case 's':
	case 'r':
		nRtcType = _RtcTypeIndex();
		if (nRtcType < 0) {
			_Error("Error: RTC-Type unknown!\n");
			return 255;
		}
		break;
	case 'i':
		if (bPlainValue)
			return _UsageError("Error: Invalid argument(s)!\n");
		if (!bOptNumber)
			return _UsageError("Error: No address provided!\n");
		break;
	case 'o':
		if (!bOptNumber)
			return _UsageError("Error: No address provided!\n");
		if (!bPlainValue)
			return _UsageError("Error: Missing value!\n");
		if (bPlainEmpty) {
			_Error("Invalid argument: \n");
			return 255;
		}
		break;
	case 'b':
		if (!bOptNumber)
			return _UsageError("Error: No value provided!\n");
		break;
	default: /* -t, -v, -a, -u */
		if (bPlainValue || bOptNumber)
			return _UsageError("Error: Invalid argument(s)!\n");
		break;
	}

	fd = _OpenTiva(pCmd->pszFile, pCmd->nOpenMode);
	if (fd < 0) {
		_Error("Error opening SysFs: %s!\n", strerror(errno));
		return 255;
	}

	u32 nAddress = nOptNumber & ~3u;
	switch (pCmd->nOption) {
	case 'r':
		nStatus = _CmdReadRtc(fd, nRtcType);
		break;
	case 'i':
		nStatus = _CmdMemRead(fd, nAddress);
		break;
	case 'o':
		nStatus = _CmdMemWrite(fd, nAddress, nPlainValue);
		break;
	case 'v':
		nStatus = _CmdVersion(fd);
		break;
	case 'a':
		nStatus = _CmdAdc(fd);
		break;
	case 'u':
		nStatus = _CmdUptime(fd);
		break;
	case 'b':
		nStatus = _CmdBacklight(fd, nOptNumber);
		break;
	default: /* -w, -s, -t */
		nStatus = _CmdRtcCtrl(fd, pCmd, nRtcType);
		break;
	}
	close(fd);
	return nStatus;
}
