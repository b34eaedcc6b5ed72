// Which adapters are attached, and on which COM ports.
#include "app/engine/adapter_commands.h"
#include "app/engine/diag_engine.h"
#include "devices/d2xx.h"
#include "serial/com_port_list.h"
#include "serial/comm_port.h"

namespace tl {

void DiagEngine::ScanPortsAtStartUp() {
    ScanComPorts(*comm_, 1, 20);
}

qint16 DiagEngine::CheckNumberOfTernlinkDevices() {
    adapters_.Clear();
    qint16 result = 0;
    if (adapters_.FindTernlinkDevices(false)) {
        CheckTernlinkCollectionForValidComPorts();
        result = static_cast<qint16>(adapters_.Count());
    }
    if (adapters_.Count() == 0 && adapters_.FindTernlinkDevices(true) && adapters_.Count() > 0) {
        // Only generic FTDI devices: one that answers the adapter's version query is an adapter
        // that lost its own identity. Without a port there is nobody to ask.
        clsTernlink* first = adapters_.Item(1);
        const qint16 port = first->ComPort();
        result = 0;
        if (port >= 1 && !commands_->OBD_RetrieveVersionCOMPort(port, true, true).isEmpty()) {
            first->SetOBDDevice(true);
            CheckTernlinkCollectionForValidComPorts();
            result = static_cast<qint16>(adapters_.Count());
        }
    }
    return result;
}

void DiagEngine::CheckTernlinkCollectionForValidComPorts() {
    const colPorts& ports = GlobalPortList();
    if (ports.Count() == 0 || adapters_.Count() == 0) return;
    D2xx& d2xx = D2xxProvider();
    for (int i = 1; i <= adapters_.Count(); ++i) {
        clsTernlink* adapter = adapters_.Item(i);
        if (adapter->ComPort() != -2) continue;
        // While the adapter's device is open its own COM port is held: the port that turns busy
        // is the adapter's. The device is the one the record was made from; its place in the
        // collection differs from its place in the device list when devices were skipped.
        for (int k = 1; k <= ports.Count(); ++k) {
            const qint16 port = ports.Item(k)->Port();
            if (PortInUse(*comm_, port)) continue;
            quintptr handle = 0;
            if (d2xx.FT_Open(adapter->DeviceIndex(), handle) != 0) continue;
            const bool mine = PortInUse(*comm_, port);
            d2xx.FT_Close(handle);
            if (mine) {
                adapter->SetComPort(port);
                break;
            }
        }
    }
}

}  // namespace tl
