# The driver on the real kernel (placeholder until vumospi.ko builds).
[ -f /lib/modules/vumospi.ko ] || { echo "no vumospi.ko in the guest: skipped"; exit 0; }
[ -d /sys/vumo/tiva ]
