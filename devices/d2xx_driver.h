#pragma once

namespace tl {

// Whether the D2XX provider is installed. On Linux that is the kernel's FTDI serial driver:
// <device root>/sys/bus/usb-serial/drivers/ftdi_sio exists. Asks the provider in use, so a test
// provider can say it is missing.
bool D2XXDriverPresent();

}  // namespace tl
