// Line settings of a serial device: speed (any rate), data bits, parity, stop bits, raw mode.
#pragma once

namespace tpx::detail {

// 0, or the errno of the failing call (EINVAL for settings the device or we refuse).
int ApplyLineSettings(int fd, long baud, int parity, int dataBits, int stopBits);

}  // namespace tpx::detail
