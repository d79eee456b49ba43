# a line the host must count as a kernel warning
echo "WARNING: CPU: 0 PID: 1 at guest/tests/runner/splat.sh:2 a test" > /dev/kmsg
exit 0
