# The driver on the real kernel.
[ -d /sys/vumo/tiva ] && cat /sys/vumo/tiva/firmware/version
