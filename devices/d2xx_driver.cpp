/*
 * Asks whichever D2XX provider is in use whether it is installed.
 */
#include "devices/d2xx_driver.h"

#include "devices/d2xx.h"

namespace tl {

bool D2XXDriverPresent() {
    return D2xxProvider().Present();
}

}  // namespace tl
