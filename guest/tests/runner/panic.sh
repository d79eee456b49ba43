echo c > /proc/sysrq-trigger
sleep 5
exit 0
