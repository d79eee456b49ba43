/*
 * vumowire: an SPI master (bus 1) with one device at chip select 0 that the
 * kernel's spidev driver binds (/dev/spidev1.0), whose wire is a program in
 * user space: each transfer waits on /dev/vumowire until the program has read
 * it and written the bytes the device shifted back (format in vumowire.h).
 * Without the program, or when it does not answer within timeout_ms, the
 * transfer fails (ENOTCONN, ETIMEDOUT); when it closes the device in the
 * middle of a transfer, that transfer fails with EPIPE.
 */
#include <linux/delay.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/ktime.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/poll.h>
#include <linux/spi/spi.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "vumowire.h"

static unsigned int timeout_ms = 2000;
module_param(timeout_ms, uint, 0644);
MODULE_PARM_DESC(timeout_ms, "how long a transfer waits for the program's answer");

/* Round trips, for measurements: transfers answered and the time they waited in all. */
static unsigned int transfers;
module_param(transfers, uint, 0444);
static unsigned long wait_us;
module_param(wait_us, ulong, 0444);

enum wire_state { W_IDLE, W_POSTED, W_READ, W_ANSWERED };

/* One transfer at a time: the SPI core runs a master's messages one by one. */
static struct {
	struct mutex lock; /* everything below */
	wait_queue_head_t wq;
	bool open;
	enum wire_state state;
	struct vumowire_req req;
	struct spi_transfer *xfer; /* the transfer in flight while posted or read */
	int status;		   /* the answer's, once W_ANSWERED */
	u32 seq;
	bool cs_active; /* chip select left asserted by the previous message */
} w;

static struct platform_device *pdev;
static struct spi_master *master;

static int wire_transfer(struct spi_device *spi, struct spi_transfer *t, u8 flags)
{
	ktime_t start = ktime_get();
	int ret;

	if (t->len > VUMOWIRE_MAX_LEN)
		return -EMSGSIZE;
	mutex_lock(&w.lock);
	if (!w.open) {
		mutex_unlock(&w.lock);
		return -ENOTCONN;
	}
	memset(&w.req, 0, sizeof(w.req));
	w.req.magic = VUMOWIRE_MAGIC;
	w.req.seq = ++w.seq;
	w.req.len = t->len;
	w.req.speed_hz = t->speed_hz;
	w.req.delay_usecs = t->delay_usecs;
	w.req.bits_per_word = t->bits_per_word;
	w.req.flags = flags | (t->tx_buf ? VUMOWIRE_HAS_TX : 0) | (t->rx_buf ? VUMOWIRE_HAS_RX : 0);
	w.req.mode = spi->mode;
	w.xfer = t;
	w.state = W_POSTED;
	mutex_unlock(&w.lock);
	wake_up_interruptible(&w.wq);

	wait_event_timeout(w.wq, READ_ONCE(w.state) == W_ANSWERED, msecs_to_jiffies(timeout_ms));

	mutex_lock(&w.lock);
	ret = w.state == W_ANSWERED ? w.status : -ETIMEDOUT;
	w.state = W_IDLE;
	w.xfer = NULL;
	if (!ret) {
		transfers++;
		wait_us += (unsigned long)ktime_us_delta(ktime_get(), start);
	}
	mutex_unlock(&w.lock);
	if (ret == -ETIMEDOUT)
		pr_warn("vumowire: transfer %u (%u bytes) got no answer in %u ms\n", w.req.seq, t->len,
			timeout_ms);
	return ret;
}

static int wire_transfer_one_message(struct spi_master *m, struct spi_message *msg)
{
	struct spi_transfer *t;
	int ret = 0;

	list_for_each_entry(t, &msg->transfers, transfer_list) {
		bool last = list_is_last(&t->transfer_list, &msg->transfers);
		u8 flags = 0;

		if (!w.cs_active)
			flags |= VUMOWIRE_CS_START;
		w.cs_active = true;
		/* cs_change: a pulse between transfers, or chip select kept asserted after the last */
		if (last != !!t->cs_change) {
			flags |= VUMOWIRE_CS_END;
			w.cs_active = false;
		}
		ret = wire_transfer(msg->spi, t, flags);
		if (ret) {
			w.cs_active = false; /* a failed message leaves the bus released */
			break;
		}
		msg->actual_length += t->len;
		if (t->delay_usecs)
			udelay(t->delay_usecs);
	}
	msg->status = ret;
	spi_finalize_current_message(m);
	return ret;
}

static int wire_open(struct inode *inode, struct file *f)
{
	mutex_lock(&w.lock);
	if (w.open) {
		mutex_unlock(&w.lock);
		return -EBUSY;
	}
	w.open = true;
	mutex_unlock(&w.lock);
	return nonseekable_open(inode, f);
}

static int wire_release(struct inode *inode, struct file *f)
{
	mutex_lock(&w.lock);
	w.open = false;
	if (w.state == W_POSTED || w.state == W_READ) {
		w.status = -EPIPE;
		w.state = W_ANSWERED;
	}
	mutex_unlock(&w.lock);
	wake_up(&w.wq);
	return 0;
}

static ssize_t wire_read(struct file *f, char __user *buf, size_t count, loff_t *ppos)
{
	const size_t hdr = sizeof(w.req);
	size_t total;
	int ret;

	for (;;) {
		mutex_lock(&w.lock);
		if (w.state == W_POSTED)
			break;
		mutex_unlock(&w.lock);
		if (f->f_flags & O_NONBLOCK)
			return -EAGAIN;
		ret = wait_event_interruptible(w.wq, READ_ONCE(w.state) == W_POSTED);
		if (ret)
			return ret;
	}
	total = hdr + w.req.len;
	if (count < total) {
		ret = -EMSGSIZE;
	} else if (copy_to_user(buf, &w.req, hdr)) {
		ret = -EFAULT;
	} else if (w.xfer->tx_buf) {
		ret = copy_to_user(buf + hdr, w.xfer->tx_buf, w.req.len) ? -EFAULT : 0;
	} else {
		ret = clear_user(buf + hdr, w.req.len) ? -EFAULT : 0;
	}
	if (!ret)
		w.state = W_READ;
	mutex_unlock(&w.lock);
	return ret ? ret : total;
}

static ssize_t wire_write(struct file *f, const char __user *buf, size_t count, loff_t *ppos)
{
	struct vumowire_reply r;
	ssize_t ret;

	if (count < sizeof(r))
		return -EINVAL;
	if (copy_from_user(&r, buf, sizeof(r)))
		return -EFAULT;
	mutex_lock(&w.lock);
	if (w.state != W_READ || r.seq != w.req.seq) {
		ret = -ESTALE;
	} else if (r.status > 0 || r.status < -MAX_ERRNO ||
		   count != sizeof(r) + (r.status ? 0 : w.req.len)) {
		ret = -EINVAL;
	} else if (!r.status && w.xfer->rx_buf &&
		   copy_from_user(w.xfer->rx_buf, buf + sizeof(r), w.req.len)) {
		ret = -EFAULT;
	} else {
		w.status = r.status;
		w.state = W_ANSWERED;
		ret = count;
	}
	mutex_unlock(&w.lock);
	if (ret > 0)
		wake_up(&w.wq);
	return ret;
}

static unsigned int wire_poll(struct file *f, poll_table *wait)
{
	poll_wait(f, &w.wq, wait);
	return READ_ONCE(w.state) == W_POSTED ? POLLIN | POLLRDNORM : 0;
}

static const struct file_operations wire_fops = {
	.owner = THIS_MODULE,
	.open = wire_open,
	.release = wire_release,
	.read = wire_read,
	.write = wire_write,
	.poll = wire_poll,
	.llseek = no_llseek,
};

static struct miscdevice wire_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "vumowire",
	.fops = &wire_fops,
	.mode = 0600,
};

static int __init vumowire_init(void)
{
	struct spi_board_info info = {
		.modalias = "spidev",
		.max_speed_hz = 500000,
		.bus_num = 1,
		.chip_select = 0,
		.mode = SPI_MODE_0,
	};
	int ret;

	mutex_init(&w.lock);
	init_waitqueue_head(&w.wq);
	ret = misc_register(&wire_misc);
	if (ret)
		return ret;
	pdev = platform_device_register_simple("vumowire", -1, NULL, 0);
	if (IS_ERR(pdev)) {
		ret = PTR_ERR(pdev);
		goto err_misc;
	}
	master = spi_alloc_master(&pdev->dev, 0);
	if (!master) {
		ret = -ENOMEM;
		goto err_pdev;
	}
	master->bus_num = 1;
	master->num_chipselect = 1;
	/* what the board's SPI controller does: modes 0-3 with either chip-select polarity */
	master->mode_bits = SPI_CPOL | SPI_CPHA | SPI_CS_HIGH;
	master->bits_per_word_mask = SPI_BPW_RANGE_MASK(1, 32);
	master->max_speed_hz = 48000000;
	master->transfer_one_message = wire_transfer_one_message;
	ret = spi_register_master(master);
	if (ret) {
		spi_master_put(master);
		goto err_pdev;
	}
	if (!spi_new_device(master, &info)) {
		ret = -ENODEV;
		goto err_master;
	}
	pr_info("vumowire: spi1.0 (spidev) on /dev/vumowire\n");
	return 0;

err_master:
	spi_unregister_master(master);
err_pdev:
	platform_device_unregister(pdev);
err_misc:
	misc_deregister(&wire_misc);
	return ret;
}

static void __exit vumowire_exit(void)
{
	spi_unregister_master(master); /* and its device */
	platform_device_unregister(pdev);
	misc_deregister(&wire_misc);
}

module_init(vumowire_init);
module_exit(vumowire_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("SPI master whose wire is a user-space program");
