// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only I2C adapter with four ultrasonic rangers of the robot's class
 * behind it, at 0x70..0x73 (112..115: left, right, back, second back).
 *
 * Each ranger answers byte-register transfers as the real part does:
 * register 0 reads its identity 6 whatever was written there; writing 81
 * to register 0 starts a ranging in centimetres, which takes ranging_ms,
 * and until it is over the address acknowledges nothing (transfers fail
 * with -ENXIO, as on a real bus); registers 2 and 3 then hold the result,
 * high byte first. The distance each ranger measures is set from sysfs:
 *
 *   echo 120,80,300,300 > /sys/module/robot_ranger/parameters/distance_cm
 *   echo 66 > /sys/module/robot_ranger/parameters/ranging_ms
 *
 * No client devices are bound: the rangers are answered by the adapter
 * itself, so user space reaches them through i2c-dev with I2C_SLAVE.
 */
#include <linux/i2c.h>
#include <linux/ktime.h>
#include <linux/module.h>
#include <linux/spinlock.h>

#define RANGER_COUNT 4
#define RANGER_FIRST_ADDR 0x70
#define RANGER_IDENTITY 6
#define RANGER_CMD_RANGE_CM 81
#define RANGER_REG_COMMAND 0
#define RANGER_REG_HIGH 2
#define RANGER_REG_LOW 3

static int bus = 1;
module_param(bus, int, 0444);
MODULE_PARM_DESC(bus, "bus number of the adapter (/dev/i2c-N)");

static unsigned int ranging_ms = 66;
module_param(ranging_ms, uint, 0644);
MODULE_PARM_DESC(ranging_ms, "time one ranging takes, in ms");

static int distance_cm[RANGER_COUNT] = {200, 200, 200, 200};
static int distance_count = RANGER_COUNT;
module_param_array(distance_cm, int, &distance_count, 0644);
MODULE_PARM_DESC(distance_cm, "distance each ranger measures, in cm (left,right,back,back2)");

struct ranger {
	ktime_t busy_until;
	u16 result;
};

static struct ranger rangers[RANGER_COUNT];
static DEFINE_SPINLOCK(ranger_lock);

static void ranger_start(struct ranger *r, int index)
{
	int cm = READ_ONCE(distance_cm[index]);

	r->result = cm < 0 ? 0 : (cm > 0xffff ? 0xffff : cm);
	r->busy_until = ktime_add_ms(ktime_get(), READ_ONCE(ranging_ms));
}

static int ranger_read(const struct ranger *r, u8 reg)
{
	switch (reg) {
	case RANGER_REG_COMMAND:
		return RANGER_IDENTITY;
	case RANGER_REG_HIGH:
		return r->result >> 8;
	case RANGER_REG_LOW:
		return r->result & 0xff;
	default:
		return 0;
	}
}

static int ranger_xfer(struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write,
		       u8 command, int size, union i2c_smbus_data *data)
{
	struct ranger *r;
	int index = addr - RANGER_FIRST_ADDR;
	int ret = 0;

	if ((flags & I2C_CLIENT_TEN) || index < 0 || index >= RANGER_COUNT)
		return -ENXIO;
	if (size != I2C_SMBUS_BYTE_DATA && size != I2C_SMBUS_QUICK)
		return -EOPNOTSUPP;
	r = &rangers[index];
	spin_lock(&ranger_lock);
	if (ktime_before(ktime_get(), r->busy_until))
		ret = -ENXIO; /* a ranging ranger leaves its address unacknowledged */
	else if (size == I2C_SMBUS_QUICK)
		ret = 0;
	else if (read_write == I2C_SMBUS_READ)
		data->byte = ranger_read(r, command);
	else if (command == RANGER_REG_COMMAND && data->byte == RANGER_CMD_RANGE_CM)
		ranger_start(r, index);
	spin_unlock(&ranger_lock);
	return ret;
}

static u32 ranger_functionality(struct i2c_adapter *adap)
{
	return I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE_DATA;
}

static const struct i2c_algorithm ranger_algorithm = {
	.smbus_xfer = ranger_xfer,
	.functionality = ranger_functionality,
};

static struct i2c_adapter ranger_adapter = {
	.owner = THIS_MODULE,
	.algo = &ranger_algorithm,
	.name = "robot rangers",
};

static int __init ranger_init(void)
{
	ranger_adapter.nr = bus;
	return i2c_add_numbered_adapter(&ranger_adapter);
}

static void __exit ranger_exit(void)
{
	i2c_del_adapter(&ranger_adapter);
}

module_init(ranger_init);
module_exit(ranger_exit);
MODULE_DESCRIPTION("Ultrasonic rangers of the robot behind a test I2C adapter");
MODULE_LICENSE("GPL");
