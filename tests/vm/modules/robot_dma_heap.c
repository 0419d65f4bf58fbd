// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only stand-in for a DMA heap node: a character device of the major
 * named dma_heap (as the kernel's DMA-BUF heaps register it) at
 * /dev/dma_heap/robot, for kernels built without DMA-BUF heaps. It only
 * opens and closes; what it is for is the device cgroup, which decides by
 * the major's name whether a service may open such a node.
 */
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/module.h>
#include <linux/version.h>

static dev_t heap_dev;
static struct cdev heap_cdev;
static struct class *heap_class;

static int heap_open(struct inode *inode, struct file *file)
{
	return 0;
}

static const struct file_operations heap_fops = {
	.owner = THIS_MODULE,
	.open = heap_open,
};

static int __init heap_init(void)
{
	struct device *dev;
	int ret = alloc_chrdev_region(&heap_dev, 0, 1, "dma_heap");

	if (ret)
		return ret;
	cdev_init(&heap_cdev, &heap_fops);
	ret = cdev_add(&heap_cdev, heap_dev, 1);
	if (ret)
		goto unregister;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
	heap_class = class_create("robot_dma_heap");
#else
	heap_class = class_create(THIS_MODULE, "robot_dma_heap");
#endif
	ret = PTR_ERR_OR_ZERO(heap_class);
	if (ret)
		goto del;
	dev = device_create(heap_class, NULL, heap_dev, NULL, "dma_heap!robot");
	ret = PTR_ERR_OR_ZERO(dev);
	if (ret)
		goto destroy;
	return 0;
destroy:
	class_destroy(heap_class);
del:
	cdev_del(&heap_cdev);
unregister:
	unregister_chrdev_region(heap_dev, 1);
	return ret;
}

static void __exit heap_exit(void)
{
	device_destroy(heap_class, heap_dev);
	class_destroy(heap_class);
	cdev_del(&heap_cdev);
	unregister_chrdev_region(heap_dev, 1);
}

module_init(heap_init);
module_exit(heap_exit);
MODULE_DESCRIPTION("A node of the dma_heap major for device-policy tests");
MODULE_LICENSE("GPL");
