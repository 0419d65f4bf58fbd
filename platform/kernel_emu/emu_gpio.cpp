// The GPIO character device, v2 interface: chip info, line info, line
// requests with their set-config, get-values and set-values, checked as
// the kernel's gpiolib-cdev checks them. Inputs of the header's chip read
// robot-sim's switches in a world run (pinMode, pullUpDnControl and
// digitalRead of platform/sim), the scripted levels otherwise.
#include "emu.h"
#include "wiring.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Line requests that can be open at once; one more is refused with ENOMEM.
#define EMU_REQUESTS 128

struct emu_request {
    bool open;
    int chip;
    unsigned n;
    unsigned offsets[GPIO_V2_LINES_MAX];
};

emu_request emu_requests[EMU_REQUESTS];
int emu_world_gpio = 1; // robot-sim's answer to the GPIO set-up, asked once

const uint64_t emu_edge = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
const uint64_t emu_drive = GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE;
const uint64_t emu_bias = GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                          GPIO_V2_LINE_FLAG_BIAS_DISABLED;
const uint64_t emu_direction = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT;
const uint64_t emu_valid = GPIO_V2_LINE_FLAG_ACTIVE_LOW | emu_direction | emu_edge | emu_drive |
                           emu_bias | GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME |
                           GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE;

int emu_fail(int err) {
    errno = err;
    return -1;
}

// Used on the padding fields, which callers must leave zero as the kernel demands of reserved
// space.
bool emu_zero(const void *p, size_t n) {
    const unsigned char *b = (const unsigned char *)p;
    for (size_t i = 0; i < n; i++)
        if (b[i])
            return false;
    return true;
}

// The kernel's rules for one line's flags. The Pi kernels have no hardware
// timestamp engine, so HTE is refused as not supported.
int emu_flags_check(uint64_t flags) {
    if (flags & ~emu_valid)
        return EINVAL;
    if (flags & GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE)
        return EOPNOTSUPP;
    if ((flags & GPIO_V2_LINE_FLAG_INPUT) && (flags & GPIO_V2_LINE_FLAG_OUTPUT))
        return EINVAL;
    if ((flags & emu_edge) && !(flags & GPIO_V2_LINE_FLAG_INPUT))
        return EINVAL;
    // Open drain and open source exclude each other; the next check ties either one to an output.
    if ((flags & emu_drive) == emu_drive)
        return EINVAL;
    if ((flags & emu_drive) && !(flags & GPIO_V2_LINE_FLAG_OUTPUT))
        return EINVAL;
    if ((flags & emu_bias) && !(flags & emu_direction))
        return EINVAL;
    // Subtracting 1 and masking clears the lowest set bit, so anything left means a second flag.
    // Pull-up with pull-down is 256 + 512 = 768, and 768 & 767 leaves 512, which is refused;
    // pull-up alone leaves 0.
    uint64_t bias = flags & emu_bias;
    if (bias & (bias - 1)) // more than one bias flag
        return EINVAL;
    return 0;
}

// The flags of the config's i-th line: its own attribute, else the default.
uint64_t emu_config_flags(const struct gpio_v2_line_config *lc, unsigned i) {
    // The first matching attribute wins. Bit i of its mask is the line's place in the request, not
    // its offset on the chip.
    for (unsigned a = 0; a < lc->num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; a++)
        if (lc->attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && (lc->attrs[a].mask >> i) & 1)
            return lc->attrs[a].attr.flags;
    return lc->flags;
}

// Runs over all the lines before anything is applied, so a refused config changes no line. It also
// bounds num_attrs, which emu_config_output relies on when it walks the attributes without a limit
// of its own.
int emu_config_check(const struct gpio_v2_line_config *lc, unsigned n) {
    if (lc->num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX || !emu_zero(lc->padding, sizeof lc->padding))
        return EINVAL;
    for (unsigned i = 0; i < n; i++) {
        uint64_t flags = emu_config_flags(lc, i);
        int err = emu_flags_check(flags);
        if (err)
            return err;
        // A debounce period other than 0 is accepted on inputs only.
        for (unsigned a = 0; a < lc->num_attrs; a++)
            if (lc->attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE &&
                ((lc->attrs[a].mask >> i) & 1) && lc->attrs[a].attr.debounce_period_us &&
                !(flags & GPIO_V2_LINE_FLAG_INPUT))
                return EINVAL;
    }
    return 0;
}

// Output values the config gives line i, or `keep`.
int emu_config_output(const struct gpio_v2_line_config *lc, unsigned i, int keep) {
    // `keep` is 0 for a new request and the present output for a changed config, so reconfiguring
    // a line without naming a value does not alter what it drives.
    for (unsigned a = 0; a < lc->num_attrs; a++)
        if (lc->attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES &&
            ((lc->attrs[a].mask >> i) & 1))
            return (int)((lc->attrs[a].attr.values >> i) & 1);
    return keep;
}

// Tells robot-sim's switches what a header line was set to.
void emu_world_config(int chip, unsigned offset, uint64_t flags) {
    if (!emu.world || !emu.chips[chip].header)
        return;
    if (flags & GPIO_V2_LINE_FLAG_INPUT)
        pinMode((int)offset, INPUT);
    else if (flags & GPIO_V2_LINE_FLAG_OUTPUT)
        pinMode((int)offset, OUTPUT);
    // With no bias flag the pull set earlier on this pin is left alone.
    if (flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP)
        pullUpDnControl((int)offset, PUD_UP);
    else if (flags & GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN)
        pullUpDnControl((int)offset, PUD_DOWN);
    else if (flags & GPIO_V2_LINE_FLAG_BIAS_DISABLED)
        pullUpDnControl((int)offset, PUD_OFF);
}

// Applies one line's new flags the way the kernel does: a config without a
// direction leaves the direction as it was.
void emu_line_apply(int chip, unsigned offset, uint64_t flags, int output) {
    struct emu_line *line = &emu.lines[chip][offset];
    // Must come before the flags are stored, since the old direction is read from the line itself.
    if (!(flags & emu_direction))
        flags |= line->flags & emu_direction;
    line->flags = flags;
    line->output = output;
    emu_world_config(chip, offset, flags);
}

// The physical level of a line.
int emu_line_level(int chip, unsigned offset) {
    // An output is stored as the logical value the program set, so active-low is undone here: a
    // stored 1 gives level 0. For an input the order is robot-sim's switch, then the scripted
    // level, then the bias, where a line without pull-up reads 0.
    const struct emu_line *line = &emu.lines[chip][offset];
    if (line->flags & GPIO_V2_LINE_FLAG_OUTPUT)
        return line->output ^ ((line->flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) ? 1 : 0);
    if (emu.world && emu.chips[chip].header)
        return digitalRead((int)offset) ? 1 : 0;
    if (line->level >= 0)
        return line->level;
    return (line->flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) ? 1 : 0;
}

int emu_line_info(int chip, struct gpio_v2_line_info *info) {
    if (!emu_zero(info->padding, sizeof info->padding))
        return emu_fail(EINVAL);
    // `info` is both question and answer, so the offset is saved before the structure is cleared.
    unsigned offset = info->offset;
    if (offset >= emu.chips[chip].lines)
        return emu_fail(EINVAL);
    const struct emu_line *line = &emu.lines[chip][offset];
    memset(info, 0, sizeof *info);
    info->offset = offset;
    if (emu.chips[chip].header && offset < 28)
        snprintf(info->name, sizeof info->name, "GPIO%u", offset);
    // The used flag is worked out from the holder rather than stored, and a line that was never
    // given a direction is reported as an input.
    info->flags = line->flags & ~(uint64_t)GPIO_V2_LINE_FLAG_USED;
    if (!(info->flags & emu_direction))
        info->flags |= GPIO_V2_LINE_FLAG_INPUT;
    if (line->request >= 0) {
        info->flags |= GPIO_V2_LINE_FLAG_USED;
        snprintf(info->consumer, sizeof info->consumer, "%s", line->consumer);
    }
    return 0;
}

// Everything that can be refused is checked before a line is claimed, so a failed request leaves
// the chip as it was. On success the new descriptor is handed back in req->fd.
int emu_request_lines(int chip, struct gpio_v2_line_request *req) {
    if (req->num_lines == 0 || req->num_lines > GPIO_V2_LINES_MAX ||
        !emu_zero(req->padding, sizeof req->padding) ||
        req->event_buffer_size > GPIO_V2_LINES_MAX * 16)
        return emu_fail(EINVAL);
    int err = emu_config_check(&req->config, req->num_lines);
    if (err)
        return emu_fail(err);
    for (unsigned i = 0; i < req->num_lines; i++) {
        if (req->offsets[i] >= emu.chips[chip].lines)
            return emu_fail(EINVAL);
        if (emu.lines[chip][req->offsets[i]].request >= 0)
            return emu_fail(EBUSY);
        // Naming the same offset twice is busy too, as the request would already hold that line.
        for (unsigned j = 0; j < i; j++)
            if (req->offsets[j] == req->offsets[i])
                return emu_fail(EBUSY);
    }
    int slot = 0;
    while (slot < EMU_REQUESTS && emu_requests[slot].open)
        slot++;
    if (slot == EMU_REQUESTS)
        return emu_fail(ENOMEM);
    // Made before the slot is marked open and the lines are taken, so there is nothing to undo
    // when no descriptor can be had.
    int fd = emu_fd_new(EMU_LINES, slot, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    emu_request *r = &emu_requests[slot];
    r->open = true;
    r->chip = chip;
    r->n = req->num_lines;
    char consumer[GPIO_MAX_NAME_SIZE];
    // The precision stops the copy one byte short of the field's size, so a consumer name without
    // a terminating zero is not read past its end.
    snprintf(consumer, sizeof consumer, "%.*s", (int)sizeof req->consumer - 1, req->consumer);
    for (unsigned i = 0; i < r->n; i++) {
        unsigned offset = r->offsets[i] = req->offsets[i];
        struct emu_line *line = &emu.lines[chip][offset];
        line->request = slot;
        snprintf(line->consumer, sizeof line->consumer, "%s", consumer[0] ? consumer : "?");
        // Clears what the last holder left; otherwise emu_line_apply would carry its direction
        // into a request that names none.
        line->flags = 0;
        emu_line_apply(chip, offset, emu_config_flags(&req->config, i),
                       emu_config_output(&req->config, i, 0));
    }
    req->fd = fd;
    return 0;
}

// Lines the new config gives no flags of their own fall back to its default flags, not to the
// flags they had.
int emu_set_config(emu_request *r, const struct gpio_v2_line_config *lc) {
    int err = emu_config_check(lc, r->n);
    if (err)
        return emu_fail(err);
    for (unsigned i = 0; i < r->n; i++) {
        const struct emu_line *line = &emu.lines[r->chip][r->offsets[i]];
        emu_line_apply(r->chip, r->offsets[i], emu_config_flags(lc, i),
                       emu_config_output(lc, i, line->output));
    }
    return 0;
}

int emu_values(emu_request *r, struct gpio_v2_line_values *lv, bool set) {
    // One bit per line of the request: 3 lines give 7. Shifting a 64-bit value by 64 is undefined,
    // so a full request gets its mask directly.
    uint64_t lines = r->n == 64 ? ~(uint64_t)0 : (((uint64_t)1 << r->n) - 1);
    // A mask that selects none of the request's lines is an error, while bits beyond them are
    // ignored as long as one line is selected.
    if ((lv->mask & lines) == 0)
        return emu_fail(EINVAL);
    for (unsigned i = 0; i < r->n; i++) {
        if (!((lv->mask >> i) & 1))
            continue;
        struct emu_line *line = &emu.lines[r->chip][r->offsets[i]];
        if (set) {
            if (!(line->flags & GPIO_V2_LINE_FLAG_OUTPUT))
                return emu_fail(EPERM);
            // Kept as the logical value; emu_line_level turns it into the physical level.
            line->output = (int)((lv->bits >> i) & 1);
            continue;
        }
        // Reads give the logical value, so active-low is applied to the physical level. An
        // active-low output set to 1 has level 0 and reads back as 1.
        int active = emu_line_level(r->chip, r->offsets[i]);
        if (line->flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW)
            active ^= 1;
        lv->bits = (lv->bits & ~((uint64_t)1 << i)) | ((uint64_t)active << i);
    }
    if (!set)
        lv->bits &= lv->mask & lines;
    return 0;
}

} // namespace

// Expects a path that begins with /dev/gpiochip. The number is matched against the chip's own
// number, which need not be its index in the table; the index becomes the descriptor's slot.
int emu_gpio_open(const char *path, int flags) {
    const char *digits = path + strlen("/dev/gpiochip");
    char *end = nullptr;
    long n = strtol(digits, &end, 10);
    int chip = -1;
    // strtol would take a sign, so "gpiochip+0" is ruled out by hand; a missing number or trailing
    // text is no chip either.
    if (end != digits && *end == '\0' && digits[0] != '-' && digits[0] != '+')
        for (int c = 0; c < emu.nchips; c++)
            if (emu.chips[c].number == n)
                chip = c;
    if (chip < 0)
        return emu_fail(ENOENT);
    // Comes after the search, so a chip that does not exist gives ENOENT even when access is
    // denied.
    if (emu.gpio_denied)
        return emu_fail(EACCES);
    if (emu.world) {
        // The world's GPIO set-up, asked of robot-sim once: a world without
        // one is a robot whose user may not open the chips.
        static bool asked;
        if (!asked)
            emu_world_gpio = wiringPiSetupGpio();
        asked = true;
        if (emu_world_gpio != 0)
            return emu_fail(EACCES);
    }
    return emu_fd_new(EMU_CHIP, chip, flags);
}

// `slot` is an index into emu.chips for a chip descriptor and into emu_requests for a line
// request, so the kind has to be settled first.
int emu_gpio_ioctl(enum emu_kind kind, int slot, unsigned long request, void *arg) {
    if (!arg)
        return emu_fail(EFAULT);
    if (kind == EMU_CHIP) {
        const struct emu_chip *chip = &emu.chips[slot];
        switch (request) {
        case GPIO_GET_CHIPINFO_IOCTL: {
            struct gpiochip_info *info = (struct gpiochip_info *)arg;
            memset(info, 0, sizeof *info);
            snprintf(info->name, sizeof info->name, "gpiochip%d", chip->number);
            snprintf(info->label, sizeof info->label, "%s", chip->label);
            info->lines = chip->lines;
            return 0;
        }
        case GPIO_V2_GET_LINEINFO_IOCTL:
            return emu_line_info(slot, (struct gpio_v2_line_info *)arg);
        case GPIO_V2_GET_LINE_IOCTL:
            return emu_request_lines(slot, (struct gpio_v2_line_request *)arg);
        default: // the v1 interface and line watches are not emulated
            return emu_fail(EINVAL);
        }
    }
    emu_request *r = &emu_requests[slot];
    switch (request) {
    case GPIO_V2_LINE_SET_CONFIG_IOCTL:
        return emu_set_config(r, (const struct gpio_v2_line_config *)arg);
    case GPIO_V2_LINE_GET_VALUES_IOCTL:
        return emu_values(r, (struct gpio_v2_line_values *)arg, false);
    case GPIO_V2_LINE_SET_VALUES_IOCTL:
        return emu_values(r, (struct gpio_v2_line_values *)arg, true);
    default:
        return emu_fail(EINVAL);
    }
}

// Closing a chip descriptor changes nothing here: lines requested through it stay held until their
// own descriptor is closed.
void emu_gpio_close(enum emu_kind kind, int slot) {
    if (kind != EMU_LINES || !emu_requests[slot].open)
        return;
    emu_request *r = &emu_requests[slot];
    for (unsigned i = 0; i < r->n; i++) {
        struct emu_line *line = &emu.lines[r->chip][r->offsets[i]];
        if (line->request == slot) {
            // Only the holder and its name are cleared. Flags and output stay, so line info goes
            // on showing the last direction until the next request.
            line->request = -1;
            line->consumer[0] = '\0';
        }
    }
    // From here on the slot can go to a new request, so the lines that name it must have been
    // released first.
    r->open = false;
}
