# The wire and the simulated board in the guest, without the driver: spidev
# from user space (spiprobe) through vumowire to vumopeer, and the control
# files. Runs in the guest (scripts/run-kernel.sh guest/tests/wire.sh).
# The driver would poll the controller meanwhile: unloaded first.
rmmod vumospi || exit 1
fails=0
check() { # NAME WANT GOT
	if [ "$2" = "$3" ]; then
		echo "ok   $1"
	else
		echo "FAIL $1: want '$2', got '$3'"
		fails=$((fails + 1))
	fi
}
ctl() { vumopeer ctl "$@" 2>&1; }
peer_pid() { cat /tmp/vumopeer.pid; }
# until the SPI core's message thread waits for an answer (uninterruptibly)
posted() {
	pump=$(ps -o pid,comm | sed -n 's/^ *\([0-9]*\) spi1$/\1/p')
	n=0
	while ! grep -q '^State:.*D' /proc/$pump/status && [ $n -lt 200 ]; do sleep 0.05; n=$((n + 1)); done
}
start_peer() {
	vumopeer > /tmp/vumopeer.log 2>&1 &
	echo $! > /tmp/vumopeer.pid
	n=0
	while ! vumopeer ctl version > /dev/null 2>&1 && [ $n -lt 100 ]; do sleep 0.05; n=$((n + 1)); done
}

spiprobe status > /tmp/status.out
check "status query answered (ACK, reply)" 0 $?
check "a message of spidev's buffer size" ok "$(spiprobe big 4096)"
check "a message beyond it" "error 90 Message too long" "$(spiprobe big 4097)"

# control files: name | text written | what reads back
while IFS='|' read -r name text want; do
	ctl "$name" $text > /dev/null
	check "control $name '$text'" "$want" "$(ctl "$name")"
done <<'TABLE'
adc_raw|1 2 3 4 5 65535|1 2 3 4 5 65535
version|3 300|3 300
rtc_time|1767225600|1767225600
fault|garbage 0x23 2|garbage 0x23 2
fault|clear|
TABLE
check "a bad text is refused" "vumopeer ctl: adc_raw: Invalid argument" "$(ctl adc_raw 1 2 3)"
check "a read-only file is refused" "vumopeer ctl: flash: Invalid argument" "$(ctl flash 1)"
check "the flash reads whole" 262144 "$(vumopeer ctl flash | wc -c)"
check "several fault lines from standard input" "$(printf 'nak 0x23\nsilence')" "$(printf 'nak 0x23\nsilence\n' | ctl fault - && ctl fault)"
ctl fault clear > /dev/null
# what spidev does itself cannot be faulted by the model
for f in "readback mode 3" "ioctl wr_mode EIO" "ioctl rd_speed 5"; do
	check "fault '$f' refused" "vumopeer ctl: fault: Operation not supported" "$(ctl fault $f)"
done
check "a refused fault arms nothing" "" "$(ctl fault)"

ctl fault nak 0x23 > /dev/null
spiprobe status | grep -q 33
check "NAK fault on the wire" 0 $?
ctl fault ioctl message EIO > /dev/null
check "failing message" "error 5 Input/output error" "$(spiprobe one)"
ctl fault nodev > /dev/null
check "nodev: no node" "/dev/spidev1.0: No such file or directory" "$(spiprobe one 2>&1)"
ctl fault clear > /dev/null
check "nodev cleared: the node is back" ok "$(spiprobe one)"

# the peer stopped: a transfer times out; killed in the middle: EPIPE; gone: ENOTCONN
echo 300 > /sys/module/vumowire/parameters/timeout_ms
kill -STOP "$(peer_pid)"
check "no answer in time" "error 110 Connection timed out" "$(spiprobe one)"
echo 20000 > /sys/module/vumowire/parameters/timeout_ms
spiprobe one > /tmp/pipe.out &
probe=$!
posted
kill -KILL "$(peer_pid)"
wait $probe
check "peer gone in the middle of a transfer" "error 32 Broken pipe" "$(cat /tmp/pipe.out)"
check "no peer" "error 107 Transport endpoint is not connected" "$(spiprobe one)"
start_peer
check "a new peer serves" ok "$(spiprobe one)"
echo 2000 > /sys/module/vumowire/parameters/timeout_ms

spiprobe rate 1000
t=$(cat /sys/module/vumowire/parameters/transfers)
us=$(cat /sys/module/vumowire/parameters/wait_us)
echo "round trip in the kernel: $((us / t)) us over $t transfers"
[ $fails -eq 0 ]
