/* Firmware image: the header search, the length and CRC-32 checks, the text
 * places, and the record that hands an accepted image to the upload work. */
#include <linux/kernel.h>
#include <linux/string.h>
#include <linux/errno.h>
#include <asm/unaligned.h>
#include "kfirmware.h"
#include "ksync.h"
#include "sfsattrib.h"

/* CRC-32 of zlib and IEEE 802.3, reflected polynomial 0xEDB88320. */
static const u32 g_pdw32CRC32Table[256] = {
	0x00000000, 0x77073096, 0xEE0E612C, 0x990951BA, 0x076DC419, 0x706AF48F,
	0xE963A535, 0x9E6495A3, 0x0EDB8832, 0x79DCB8A4, 0xE0D5E91E, 0x97D2D988,
	0x09B64C2B, 0x7EB17CBD, 0xE7B82D07, 0x90BF1D91, 0x1DB71064, 0x6AB020F2,
	0xF3B97148, 0x84BE41DE, 0x1ADAD47D, 0x6DDDE4EB, 0xF4D4B551, 0x83D385C7,
	0x136C9856, 0x646BA8C0, 0xFD62F97A, 0x8A65C9EC, 0x14015C4F, 0x63066CD9,
	0xFA0F3D63, 0x8D080DF5, 0x3B6E20C8, 0x4C69105E, 0xD56041E4, 0xA2677172,
	0x3C03E4D1, 0x4B04D447, 0xD20D85FD, 0xA50AB56B, 0x35B5A8FA, 0x42B2986C,
	0xDBBBC9D6, 0xACBCF940, 0x32D86CE3, 0x45DF5C75, 0xDCD60DCF, 0xABD13D59,
	0x26D930AC, 0x51DE003A, 0xC8D75180, 0xBFD06116, 0x21B4F4B5, 0x56B3C423,
	0xCFBA9599, 0xB8BDA50F, 0x2802B89E, 0x5F058808, 0xC60CD9B2, 0xB10BE924,
	0x2F6F7C87, 0x58684C11, 0xC1611DAB, 0xB6662D3D, 0x76DC4190, 0x01DB7106,
	0x98D220BC, 0xEFD5102A, 0x71B18589, 0x06B6B51F, 0x9FBFE4A5, 0xE8B8D433,
	0x7807C9A2, 0x0F00F934, 0x9609A88E, 0xE10E9818, 0x7F6A0DBB, 0x086D3D2D,
	0x91646C97, 0xE6635C01, 0x6B6B51F4, 0x1C6C6162, 0x856530D8, 0xF262004E,
	0x6C0695ED, 0x1B01A57B, 0x8208F4C1, 0xF50FC457, 0x65B0D9C6, 0x12B7E950,
	0x8BBEB8EA, 0xFCB9887C, 0x62DD1DDF, 0x15DA2D49, 0x8CD37CF3, 0xFBD44C65,
	0x4DB26158, 0x3AB551CE, 0xA3BC0074, 0xD4BB30E2, 0x4ADFA541, 0x3DD895D7,
	0xA4D1C46D, 0xD3D6F4FB, 0x4369E96A, 0x346ED9FC, 0xAD678846, 0xDA60B8D0,
	0x44042D73, 0x33031DE5, 0xAA0A4C5F, 0xDD0D7CC9, 0x5005713C, 0x270241AA,
	0xBE0B1010, 0xC90C2086, 0x5768B525, 0x206F85B3, 0xB966D409, 0xCE61E49F,
	0x5EDEF90E, 0x29D9C998, 0xB0D09822, 0xC7D7A8B4, 0x59B33D17, 0x2EB40D81,
	0xB7BD5C3B, 0xC0BA6CAD, 0xEDB88320, 0x9ABFB3B6, 0x03B6E20C, 0x74B1D29A,
	0xEAD54739, 0x9DD277AF, 0x04DB2615, 0x73DC1683, 0xE3630B12, 0x94643B84,
	0x0D6D6A3E, 0x7A6A5AA8, 0xE40ECF0B, 0x9309FF9D, 0x0A00AE27, 0x7D079EB1,
	0xF00F9344, 0x8708A3D2, 0x1E01F268, 0x6906C2FE, 0xF762575D, 0x806567CB,
	0x196C3671, 0x6E6B06E7, 0xFED41B76, 0x89D32BE0, 0x10DA7A5A, 0x67DD4ACC,
	0xF9B9DF6F, 0x8EBEEFF9, 0x17B7BE43, 0x60B08ED5, 0xD6D6A3E8, 0xA1D1937E,
	0x38D8C2C4, 0x4FDFF252, 0xD1BB67F1, 0xA6BC5767, 0x3FB506DD, 0x48B2364B,
	0xD80D2BDA, 0xAF0A1B4C, 0x36034AF6, 0x41047A60, 0xDF60EFC3, 0xA867DF55,
	0x316E8EEF, 0x4669BE79, 0xCB61B38C, 0xBC66831A, 0x256FD2A0, 0x5268E236,
	0xCC0C7795, 0xBB0B4703, 0x220216B9, 0x5505262F, 0xC5BA3BBE, 0xB2BD0B28,
	0x2BB45A92, 0x5CB36A04, 0xC2D7FFA7, 0xB5D0CF31, 0x2CD99E8B, 0x5BDEAE1D,
	0x9B64C2B0, 0xEC63F226, 0x756AA39C, 0x026D930A, 0x9C0906A9, 0xEB0E363F,
	0x72076785, 0x05005713, 0x95BF4A82, 0xE2B87A14, 0x7BB12BAE, 0x0CB61B38,
	0x92D28E9B, 0xE5D5BE0D, 0x7CDCEFB7, 0x0BDBDF21, 0x86D3D2D4, 0xF1D4E242,
	0x68DDB3F8, 0x1FDA836E, 0x81BE16CD, 0xF6B9265B, 0x6FB077E1, 0x18B74777,
	0x88085AE6, 0xFF0F6A70, 0x66063BCA, 0x11010B5C, 0x8F659EFF, 0xF862AE69,
	0x616BFFD3, 0x166CCF45, 0xA00AE278, 0xD70DD2EE, 0x4E048354, 0x3903B3C2,
	0xA7672661, 0xD06016F7, 0x4969474D, 0x3E6E77DB, 0xAED16A4A, 0xD9D65ADC,
	0x40DF0B66, 0x37D83BF0, 0xA9BCAE53, 0xDEBB9EC5, 0x47B2CF7F, 0x30B5FFE9,
	0xBDBDF21C, 0xCABAC28A, 0x53B39330, 0x24B4A3A6, 0xBAD03605, 0xCDD70693,
	0x54DE5729, 0x23D967BF, 0xB3667A2E, 0xC4614AB8, 0x5D681B02, 0x2A6F2B94,
	0xB40BBE37, 0xC30C8EA1, 0x5A05DF1B, 0x2D02EF8D,
};

static TIVA_UPLOAD_INFO g_tui;

static u32 _CalcCRC32(u32 crc, const u8 *p, size_t n)
{
	while (n--)
		crc = g_pdw32CRC32Table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
	return crc;
}

/* Over every byte of the image but the four of nImgCRC32, as one CRC. */
static u32 _CalcImgCRC32(const u8 *data, size_t nHeaderOffs, size_t nCbImg)
{
	const size_t nCrcField = nHeaderOffs + __builtin_offsetof(KFW_IMG_HEADER, nImgCRC32);
	const size_t nAfter = nCrcField + sizeof(u32);
	u32 crc = 0xFFFFFFFFu;

	crc = _CalcCRC32(crc, data, nCrcField);
	crc = _CalcCRC32(crc, data + nAfter, nCbImg - nAfter);
	return ~crc;
}

/* The first magic pair at a multiple of 4 up to KFW_HEADER_LAST_OFFSET, when the
 * whole header block was received from it. Reads nothing at or past count. */
static LPCKFW_IMG_HEADER _FindImgHeader(const u8 *data, size_t count)
{
	size_t h;

	for (h = 0; h <= KFW_HEADER_LAST_OFFSET && h + 2 * sizeof(u32) <= count; h += 4) {
		if (get_unaligned_le32(data + h) != KFW_MAGIC1 || get_unaligned_le32(data + h + 4) != KFW_MAGIC2)
			continue;
		if (count - h < sizeof(KFW_IMG_HEADER))
			return nullptr;
		return (LPCKFW_IMG_HEADER)(data + h);
	}
	return nullptr;
}

LPCKFW_IMG_HEADER KfwLookupImgHeader(const u8 *data, size_t count)
{
	if (!data || count <= KFW_MIN_EXAMINED)
		return nullptr;
	return _FindImgHeader(data, count);
}

static bool _TextPlacesValid(LPCKFW_IMG_HEADER ph)
{
	const u32 nLen = ph->nImgLength;

	return ph->nOffsMaterialNr > 0 && (u32)ph->nOffsMaterialNr + KFW_MATERIAL_NR_ROOM <= nLen &&
	       ph->nOffsBuildNr > 0 && (u32)ph->nOffsBuildNr + KFW_BUILD_NR_ROOM <= nLen;
}

int KfwOnDataDropped(const u8 *data, size_t count, LPKFW_DROP_CTX pctx)
{
	LPCKFW_IMG_HEADER ph;
	size_t nHeaderOffs;
	u32 nLen, crc;

	WRITE_ONCE(g_tui.bReady, 0u);
	if (count <= KFW_MIN_EXAMINED)
		return 0;
	if (!pctx->pHeader) {
		pctx->pHeader = _FindImgHeader(data, count);
		if (!pctx->pHeader) {
			printk(KERN_ALERT "%s: No Image header found!\n", __func__);
			return -1;
		}
	}
	ph = pctx->pHeader;
	nHeaderOffs = (size_t)((const u8 *)ph - data);
	nLen = ph->nImgLength;
	/* A length beyond the buffer or inside the header itself can never be matched:
	 * refused as soon as the header is seen, not after the buffer has filled. */
	if (nLen > SFATT_FW_BUFFER_SIZE || nLen < nHeaderOffs + sizeof(KFW_IMG_HEADER) || count > nLen) {
		printk(KERN_ALERT "%s: Invalid Imgae-length: %u\n", __func__, nLen);
		return -EILSEQ;
	}
	if (count < nLen)
		return 0;

	crc = _CalcImgCRC32(data, nHeaderOffs, nLen);
	printk(KERN_ALERT "%s: DataLen: %zu, ImgLen: %zu\n", __func__, (size_t)nLen, (size_t)nLen);
	printk(KERN_ALERT "%s: DataCRC: %08X, ImgCRC: %08X\n", __func__, crc, ph->nImgCRC32);
	if (crc != ph->nImgCRC32) {
		printk(KERN_ALERT "%s: Invalid CRC32: %08X\n", __func__, ph->nImgCRC32);
		return -1;
	}
	if (!_TextPlacesValid(ph)) {
		printk(KERN_ALERT "%s: Offs.Mat: %zd, Offs.Build: %zd, ImgLength: %zu\n", __func__,
		       (ssize_t)ph->nOffsMaterialNr, (ssize_t)ph->nOffsBuildNr, (size_t)nLen);
		/* Such an image could never be uploaded: the write must not succeed. */
		printk(KERN_ALERT "%s: Invalid text offsets, image rejected!\n", __func__);
		return -EINVAL;
	}

	/* Each text is shown within its room, which lies inside the image. */
	printk(KERN_ALERT "%s: Material-Nr.: %.*s\n", __func__, (int)KFW_MATERIAL_NR_ROOM,
	       (const char *)data + ph->nOffsMaterialNr);
	printk(KERN_ALERT "%s: Build-Nr.:    %.*s\n", __func__, (int)KFW_BUILD_NR_ROOM,
	       (const char *)data + ph->nOffsBuildNr);
	/* The flag goes up before the record is published. */
	SfAttLockFirmware(1);
	ksync_lock();
	g_tui.pImgData = data;
	g_tui.nCbImg = nLen;
	g_tui.pHeader = ph;
	g_tui.pszMaterialNr = (const char *)data + ph->nOffsMaterialNr;
	g_tui.pszBuildNr = (const char *)data + ph->nOffsBuildNr;
	ksync_unlock();
	/* Set after the release, so whoever sees it and then copies under the mutex
	 * gets the whole record. */
	WRITE_ONCE(g_tui.bReady, 1u);
	printk(KERN_ALERT "%s: Image ready for upload!\n", __func__);
	return 1;
}

int KfwUploadInfoReady(void)
{
	return READ_ONCE(g_tui.bReady) ? 1 : 0;
}

int KfwQueryUploadInfo(LPTIVA_UPLOAD_INFO pinfo)
{
	int ret = 0;

	if (!pinfo)
		return 0;
	ksync_lock();
	pinfo->pImgData = g_tui.pImgData;
	pinfo->nCbImg = g_tui.nCbImg;
	pinfo->pHeader = g_tui.pHeader;
	pinfo->pszMaterialNr = g_tui.pszMaterialNr;
	pinfo->pszBuildNr = g_tui.pszBuildNr;
	pinfo->bReady = READ_ONCE(g_tui.bReady);
	if (pinfo->pImgData && pinfo->pHeader && pinfo->nCbImg) {
		g_tui.pImgData = nullptr;
		g_tui.nCbImg = 0;
		g_tui.pHeader = nullptr;
		g_tui.pszMaterialNr = nullptr;
		g_tui.pszBuildNr = nullptr;
		WRITE_ONCE(g_tui.bReady, 0u);
		ret = 1;
	}
	ksync_unlock();
	return ret;
}

/* Walks both texts together up to n places; "*" in the pattern matches any one
 * character. Stops at the first difference, so a short pattern is not overrun. */
static int _MatchWildcardStrings(const char *pszText, const char *pszPattern, size_t n)
{
	size_t i;

	for (i = 0; i < n; i++) {
		if (pszPattern[i] != pszText[i] && pszPattern[i] != '*')
			return 0;
	}
	return 1;
}

int KfwMatchMaterialNum(const char *pszText, const char *pszPattern)
{
	if (!pszText || !pszPattern || strnlen(pszText, KFW_MATERIAL_NR_ROOM) != KFW_MATERIAL_NR_ROOM - 1)
		return 0;
	return _MatchWildcardStrings(pszText, pszPattern, KFW_MATERIAL_NR_ROOM - 1);
}
