# The driver on the real kernel, in the guest (scripts/run-kernel.sh
# guest/tests/acceptance.sh): the tree and its modes, every file read, poll
# wake-ups, the memory window, the backlight, the RTC, a firmware upload with
# the flash compared, faults and recovery, vumospistub's commands, unloading and
# loading again. The simulated board is the default one (deterministic values).
T=/sys/vumo/tiva
# The longest wait for what one poll cycle (about 3 s) brings, in seconds: the
# guest runs slowly on a busy host. Uploads are given four times as long.
W=30
fails=0
check() { # NAME WANT GOT
	if [ "$2" = "$3" ]; then
		echo "ok   $1"
	else
		echo "FAIL $1: want '$2', got '$3'"
		fails=$((fails + 1))
	fi
}
ctl() { vumopeer ctl "$@"; }
# until FILE shows TEXT, for at most S seconds; prints what it showed last
wait_for() { # FILE TEXT S
	n=0
	v=$(cat "$1" 2>&1)
	while [ "$v" != "$2" ] && [ $n -lt $(($3 * 10)) ]; do
		sleep 0.1
		n=$((n + 1))
		v=$(cat "$1" 2>&1)
	done
	echo "$v"
}
# the error of one write of TEXT (printf's escapes), "ok" when it worked
write_err() { # FILE TEXT
	if out=$(printf "$2" | dd of="$1" 2>&1); then echo ok; else echo "$out" | sed -n 's/^dd: .*: //p'; fi
}
word() { # ADDRESS (hex, 0x...): the word there, 8 hex digits
	dd if=$T/mem/mem bs=4 count=1 skip=$(($1 / 4)) 2>/dev/null | od -An -tx4 | tr -d ' '
}
wait_ctl() { # NAME TEXT S: as wait_for, on a control file
	n=0
	while [ "$(ctl "$1")" != "$2" ] && [ $n -lt $(($3 * 10)) ]; do sleep 0.1; n=$((n + 1)); done
	ctl "$1"
}
dmesg_has() { dmesg | grep -q "$1" && echo yes || echo no; }
wait_log() { # TEXT S: "yes" once the kernel log has TEXT, "no" after S seconds
	n=0
	while [ "$(dmesg_has "$1")" = no ] && [ $n -lt $(($2 * 10)) ]; do sleep 0.1; n=$((n + 1)); done
	dmesg_has "$1"
}

check "first poll done" "2 280" "$(wait_for $T/firmware/version "2 280" $W)"

# --- the tree: path | mode | size (text files 4096, binary ones their record)
while IFS='|' read -r path mode size; do
	check "mode and size of $path" "$mode $size" "$(stat -c '%a %s' $T/$path)"
done <<'TABLE'
did|444|4096
uptime|444|4096
adc/UVers|444|4096
adc/UBatV3|444|4096
adc/TempBoard|444|4096
adc/UV5Vsys|444|4096
adc/UV3V6Bat|444|4096
adc/TempTIVA|444|4096
adc/AdcBin|444|24
firmware/version|444|4096
firmware/image|200|0
backlight/period|200|4096
backlight/dutycycle|200|4096
mem/mem|644|0
mem/map|444|4096
rtc/iso8601|444|4096
rtc/uxts64bin|644|8
rtc/ctrl|644|4096
rtc/type|444|4096
TABLE
check "directories" "adc backlight did firmware mem rtc uptime" "$(ls $T | tr '\n' ' ' | sed 's/ $//')"
for d in adc backlight firmware mem rtc; do
	check "mode of $d/" 755 "$(stat -c %a $T/$d)"
done

# --- every readable file: path | what it shows on the default board
while IFS='|' read -r path want; do
	check "read $path" "$want" "$(cat $T/$path)"
done <<'TABLE'
adc/UVers|24.40
adc/UBatV3|3.00
adc/TempBoard|25.00
adc/UV5Vsys|5.00
adc/UV3V6Bat|3.60
adc/TempTIVA|54.72
firmware/version|2 280
rtc/type|MCP7940
TABLE
check "did" "DID0: 18050102 DID1: 10A1606E" "$(head -2 $T/did | tr '\n' ' ' | sed 's/ $//')"
check "uptime counts" yes "$([ "$(cat $T/uptime)" -gt 0 ] && echo yes)"
check "AdcBin" "2400 300 250 500 360 2027" "$(od -An -td4 $T/adc/AdcBin | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')"
check "AdcBin at its end" 0 "$(dd if=$T/adc/AdcBin bs=1 skip=24 2>/dev/null | wc -c)"
check "mem/map flash line" "On-chip FLASH:  00000000-0003FFFF    40000 RO" "$(head -1 $T/mem/map)"
check "mem/map lines" 5 "$(wc -l < $T/mem/map)"
check "rtc/ctrl menu" "SysToRtc > 1 RtcToSys > 2 TestI2C  > 3" "$(tr '\n' ' ' < $T/rtc/ctrl | sed 's/ $//')"
check "rtc/iso8601" "2026-01-01T00:00:" "$(cut -c1-17 $T/rtc/iso8601)"
check "write-only file refused for reading" "Permission denied" "$(cat $T/backlight/period 2>&1 | sed 's/.*: //')"
check "read-only file refused for writing" "Permission denied" "$(write_err $T/did x)"

# --- poll: a new raw reading wakes a waiter on UVers at the next poll (every 3 s)
pollwait $T/adc/UVers $((W * 1000)) > /tmp/poll.out &
waiter=$!
sleep 0.5
ctl adc_raw 1133 2458 2048 3593 2950 2027
wait $waiter
check "poll wakes on a change of UVers" "12.50" "$(cat /tmp/poll.out)"
check "poll: uptime notified at every poll" 0 "$(pollwait $T/uptime $((W * 1000)) 2 > /dev/null; echo $?)"
check "poll: no wake-up without a change" "timeout" "$(pollwait $T/adc/UBatV3 3500)"
ctl adc_raw 2247 2458 2048 3593 2950 2027
check "poll: back to the default" 24.40 "$(wait_for $T/adc/UVers 24.40 $W)"

# --- the memory window, one word per access
check "DID0 through mem" 18050102 "$(word 0x400FE000)"
printf '\x78\x56\x34\x12' | dd of=$T/mem/mem bs=4 seek=$((0x20000100 / 4)) conv=notrunc 2>/dev/null
check "SRAM word written and read back" 12345678 "$(word 0x20000100)"
check "eight words in one dd" 32 "$(dd if=$T/mem/mem bs=4 count=8 skip=$((0x20000000 / 4)) 2>/dev/null | wc -c)"
check "unaligned offset" "Bad address" "$(dd if=$T/mem/mem bs=4 count=1 skip=1 iflag=skip_bytes 2>&1 > /dev/null | grep -o 'Bad address')"
check "outside every region" "Permission denied" "$(dd if=$T/mem/mem bs=4 count=1 skip=$((0x10000000 / 4)) 2>&1 > /dev/null | grep -o 'Permission denied')"
check "flash is read-only" "Permission denied" "$(printf '\0\0\0\0' | dd of=$T/mem/mem bs=4 seek=16 conv=notrunc 2>&1 | grep -o 'Permission denied')"
check "a read of fewer than 4 bytes" "Invalid argument" "$(dd if=$T/mem/mem bs=2 count=1 2>&1 > /dev/null | grep -o 'Invalid argument')"

# --- backlight: both values go out together at the next timer expiry
echo 20000 > $T/backlight/period
echo 33 > $T/backlight/dutycycle
check "backlight reaches the controller" "20000 6600" "$(wait_ctl backlight "20000 6600" $W)"
check "backlight: not a number" "Invalid argument" "$(write_err $T/backlight/period abc)"
check "backlight: an empty line" "Invalid argument" "$(write_err $T/backlight/dutycycle '\n')"

# --- RTC: read, set through the driver, copy both ways
ctl rtc_time 1767225600
check "rtc read" "2026-01-01T00:00:0" "$(cut -c1-18 $T/rtc/iso8601)"
check "rtc uxts64bin" 1767225600 "$(od -An -td8 $T/rtc/uxts64bin | tr -d ' ')"
# 2030-06-15T12:00:00Z = 1907755200 = 0x71B608C0
printf '\xc0\x08\xb6\x71\0\0\0\0' | dd of=$T/rtc/uxts64bin bs=8 conv=notrunc 2>/dev/null
check "rtc set by uxts64bin" "2030-06-15T12:00:0" "$(cut -c1-18 $T/rtc/iso8601)"
check "the chip got it" 19077552 "$(ctl rtc_time | cut -c1-8)"
check "rtc: a time before 2000" "Invalid argument" "$(printf '\0\0\0\0\0\0\0\0' | dd of=$T/rtc/uxts64bin bs=8 conv=notrunc 2>&1 | grep -o 'Invalid argument')"
check "rtc: not 8 bytes" "Invalid argument" "$(printf '\0\0\0\0' | dd of=$T/rtc/uxts64bin bs=4 conv=notrunc 2>&1 | grep -o 'Invalid argument')"
echo 2 > $T/rtc/ctrl
check "RtcToSys sets the system clock" 2030-06-15 "$(date -u +%Y-%m-%d)"
date -u -s '2027-03-01 00:00:00' > /dev/null
echo 1 > $T/rtc/ctrl
check "SysToRtc sets the chip" 2027-03-01 "$(cut -c1-10 $T/rtc/iso8601)"
echo 3 > $T/rtc/ctrl
check "I2C test logged" yes "$(dmesg_has 'I2C-Test success!')"
check "rtc/ctrl: another value" "Invalid argument" "$(write_err $T/rtc/ctrl 7)"

# --- vumospistub: command | what its output starts with
while IFS='|' read -r args want; do
	# shellcheck disable=SC2086
	out=$(vumospistub $args 2>&1)
	rc=$?
	check "vumospistub $args" "0 $want" "$rc $(echo "$out" | head -1 | cut -c1-${#want})"
done <<'TABLE'
-v|Tivia Firmware Version HW : 0x00000002 SW: 0x00000118
-a|UVers    : 24.40
-u|0 d 00:0
-r|RTCTIME(ok/0) "27/03/01,
-t|I2C-Test Success!
-i 400FE000|Addr:400FE000 Data:18050102
-o 20000104 CAFEF00D|Addr:20000104 ret:0
-i 20000104|Addr:20000104 Data:CAFEF00D
-w|SYSTIME(0) "27/03/01,
-s|RTCTIME(ok/0) "27/03/01,
TABLE
vumospistub -b 50
check "vumospistub -b 50" "20000 10000" "$(wait_ctl backlight "20000 10000" $W)"
check "vumospistub: bad option" 1 "$(vumospistub -x > /dev/null 2>&1; echo $?)"

# --- firmware upload through the boot loader: an 8 KiB image, the flash compared
# some code, erased bytes where the header goes, more code
{
	dd if=/bin/busybox bs=256 count=1
	tr '\0' '\377' < /dev/zero | dd bs=256 count=1
	dd if=/bin/busybox bs=512 skip=1 count=15
} > /tmp/app.bin 2>/dev/null
vumofwimg build /tmp/app.bin /tmp/app.img --material-nr 123456789012345 --build-nr "guest r1" \
	--header-offset 256 --versions 3 290 > /dev/null
size=$(stat -c %s /tmp/app.img)
dd if=/tmp/app.img of=$T/firmware/image bs=4096 2>/dev/null
check "upload: version after the restart" "3 290" "$(wait_for $T/firmware/version "3 290" $((4 * W)))"
ctl flash | dd bs=$size count=1 2>/dev/null > /tmp/flash.bin
check "upload: the flash holds the image" yes "$(cmp -s /tmp/app.img /tmp/flash.bin && echo yes)"
check "upload: the log says so" yes "$(dmesg_has '_FwUploadWorkProc: FW Status')"
# a bad CRC is refused at the write that completes the image
cp /tmp/app.img /tmp/bad.img
printf 'X' | dd of=/tmp/bad.img bs=1 seek=$((size - 1)) conv=notrunc 2>/dev/null
check "upload: a bad CRC" "Operation not permitted" "$(dd if=/tmp/bad.img of=$T/firmware/image bs=4096 2>&1 | grep -o 'Operation not permitted')"

# --- faults and recovery
ctl fault rtc_absent
check "no RTC: read fails" "Input/output error" "$(cat $T/rtc/iso8601 2>&1 | grep -o 'Input/output error')"
ctl fault clear
check "RTC back" 2027 "$(cut -c1-4 $T/rtc/iso8601)"
ctl fault nodev
check "no device: memory read fails" "Input/output error" "$(dd if=$T/mem/mem bs=4 count=1 skip=$((0x400FE000 / 4)) 2>&1 > /dev/null | grep -o 'Input/output error')"
ctl fault clear
check "device back" 18050102 "$(word 0x400FE000)"
ctl fault silence
check "silent controller: memory read fails" "Input/output error" "$(dd if=$T/mem/mem bs=4 count=1 skip=$((0x400FE000 / 4)) 2>&1 > /dev/null | grep -o 'Input/output error')"
ctl adc_raw 1133 2458 2048 3593 2950 2027
ctl fault clear
check "polling recovers after the silence" "12.50" "$(wait_for $T/adc/UVers 12.50 $W)"
ctl fault nak 0x5A
ctl adc_raw 2247 2458 2048 3593 2950 2027
check "a poll met the NAKs" yes "$(wait_log 'received NAK' $W)"
ctl fault clear
check "NAKs survived, values come back" "24.40" "$(wait_for $T/adc/UVers 24.40 $W)"
# an upload that fails at block 2 stops polling; a good one afterwards restores it
vumofwimg build /tmp/app.bin /tmp/app2.img --material-nr 123456789012345 --build-nr "guest r2" \
	--header-offset 256 --versions 4 300 > /dev/null
ctl fault flashfail 2
dd if=/tmp/app2.img of=$T/firmware/image bs=4096 2>/dev/null
check "upload: programming fails" yes "$(wait_log 'Firmware-Upload failed! Stopping all activities!' $((4 * W)))"
ctl fault clear
dd if=/tmp/app2.img of=$T/firmware/image bs=4096 2>/dev/null
check "upload: a second try succeeds" "4 300" "$(wait_for $T/firmware/version "4 300" $((4 * W)))"

# --- unload and load again
rmmod vumospi
check "rmmod removes the tree" no "$([ -e /sys/vumo ] && echo yes || echo no)"
insmod /lib/modules/vumospi.ko
check "insmod: the tree is back" yes "$([ -d $T ] && echo yes)"
check "insmod: first poll" "4 300" "$(wait_for $T/firmware/version "4 300" $W)"
check "insmod: values" 24.40 "$(cat $T/adc/UVers)"
rmmod vumospi
check "rmmod again" no "$(lsmod | grep -q '^vumospi' && echo yes || echo no)"
[ $fails -eq 0 ]
