// Raw mode through termios; the rate through the kernel's termios2 so that rates without a
// B-constant (14400, 28800, 56000, 128000, 256000) work too.
#include "platform/tpxrte/serial_line_settings.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

#include "platform/tpxrte/tpx_rs232.h"

namespace tpx::detail {
namespace {

// The kernel's struct termios2 (asm/termbits.h cannot be included beside termios.h).
struct KernelTermios2 {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};
constexpr unsigned long kTcGets2 = _IOR('T', 0x2A, KernelTermios2);
constexpr unsigned long kTcSets2 = _IOW('T', 0x2B, KernelTermios2);
constexpr tcflag_t kBother = 0010000;
constexpr tcflag_t kCbaud = 0010017;

int SetRate(int fd, long baud) {
    KernelTermios2 t{};
    if (ioctl(fd, kTcGets2, &t) != 0) return errno;
    t.c_cflag &= ~kCbaud;
    t.c_cflag |= kBother;
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(baud);
    if (ioctl(fd, kTcSets2, &t) != 0) return errno;
    return 0;
}

}  // namespace

int ApplyLineSettings(int fd, long baud, int parity, int dataBits, int stopBits) {
    if (baud <= 0 || baud > 4000000 || dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2) ||
        parity < NOPARITY || parity > SPACEPARITY)
        return EINVAL;
    termios t{};
    if (tcgetattr(fd, &t) != 0) return errno;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CMSPAR | CRTSCTS);
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[dataBits - 5];
    if (stopBits == 2) t.c_cflag |= CSTOPB;
    switch (parity) {
        case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
        case EVENPARITY: t.c_cflag |= PARENB; break;
        case MARKPARITY: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With VMIN 0 an empty read returns 0 like a hang-up; with 1 and O_NONBLOCK it says EAGAIN.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return errno;
    return SetRate(fd, baud);
}

}  // namespace tpx::detail
