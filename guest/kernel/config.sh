# The guest kernel's configuration on top of vexpress_defconfig, as arguments of
# the tree's scripts/config; sourced by build.sh.
# One CPU with kernel preemption and a 1 ms tick, as on the board; SPI with the
# spidev driver; devtmpfs for /dev/spidev1.0; loadable and unloadable modules;
# an initramfs.
# Left out, since the guest runs from its initramfs on the serial console and
# never touches them: debug information (the kernel log's traces come from
# kallsyms), IP networking and network devices (the board's control socket is
# a Unix socket), disk, flash, USB, input, display, sound and MMC drivers, and
# disk and network file systems. They took more than half of the build.
guest_config=(
	--disable DEBUG_INFO
	--disable INET --disable NETDEVICES --disable NET_9P --disable WIRELESS
	--disable MTD --disable SCSI --disable ATA --disable USB_SUPPORT --disable HID
	--disable INPUT --disable SERIO --disable VT --disable FB --disable SOUND
	--disable MMC --disable NEW_LEDS --disable PROFILING
	--disable EXT2_FS --disable EXT3_FS --disable EXT4_FS --disable FAT_FS --disable VFAT_FS
	--disable MSDOS_FS --disable CRAMFS --disable NETWORK_FILESYSTEMS --disable 9P_FS
	--disable JFFS2_FS --disable UBIFS_FS
	--disable SMP
	--disable PREEMPT_NONE --disable PREEMPT_VOLUNTARY --enable PREEMPT
	--disable HZ_100 --enable HZ_1000 --set-val HZ 1000
	--enable SPI --enable SPI_MASTER --enable SPI_SPIDEV
	--enable DEVTMPFS --enable DEVTMPFS_MOUNT
	--enable MODULES --enable MODULE_UNLOAD
	--enable BLK_DEV_INITRD --enable PRINTK
)
# What olddefconfig must have kept.
guest_config_check=(
	"# CONFIG_SMP is not set"
	CONFIG_PREEMPT=y CONFIG_HZ=1000 CONFIG_SPI=y CONFIG_SPI_SPIDEV=y
	CONFIG_DEVTMPFS=y CONFIG_DEVTMPFS_MOUNT=y CONFIG_MODULES=y CONFIG_MODULE_UNLOAD=y
	CONFIG_BLK_DEV_INITRD=y
	CONFIG_NET=y CONFIG_UNIX=y CONFIG_SERIAL_AMBA_PL011_CONSOLE=y CONFIG_POWER_RESET_VEXPRESS=y
	CONFIG_RTC_DRV_PL031=y CONFIG_MAGIC_SYSRQ=y CONFIG_DETECT_HUNG_TASK=y CONFIG_KALLSYMS=y
	CONFIG_VFP=y CONFIG_DEBUG_FS=y
)
# VUMO_KERNEL_VARIANT=debug adds the kernel's lock and sleep checkers: lockdep,
# sleeping in atomic context, mutex and spinlock debugging.
guest_config_debug=(
	--enable PROVE_LOCKING --enable DEBUG_ATOMIC_SLEEP --enable DEBUG_MUTEXES
	--enable DEBUG_SPINLOCK --enable DEBUG_LOCK_ALLOC
)
guest_config_debug_check=(
	CONFIG_PROVE_LOCKING=y CONFIG_DEBUG_ATOMIC_SLEEP=y CONFIG_DEBUG_MUTEXES=y CONFIG_LOCKDEP=y
)
