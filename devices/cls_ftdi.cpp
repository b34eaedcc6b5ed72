#include "devices/cls_ftdi.h"

#include "devices/d2xx.h"
#include "devices/d2xx_driver.h"

namespace tl {

clsFTDI::clsFTDI() {
    SetDefaultParameters();
    mvarOpened = false;
}

clsFTDI::~clsFTDI() {
    FTClose();
}

void clsFTDI::SetDefaultParameters() {
    mvarBaudRate = 9600;
    mvarDataBits = FT_BITS_8;
    mvarStopBits = FT_STOP_BITS_1;
    mvarParity = FT_PARITY_NONE;
}

bool clsFTDI::FTOpen(const qint32& Index) {
    if (Index != -1) FTIndex_ = Index;
    D2xx& d2xx = D2xxProvider();
    // A failed setting leaves the device open; release it before taking another handle, or the
    // device would stay held by this object until the program ends.
    if (FTHandle_ != 0) {
        d2xx.FT_Close(FTHandle_);
        FTHandle_ = 0;
    }
    quintptr handle = 0;
    mvarStatus = d2xx.FT_Open(static_cast<qint16>(FTIndex_), handle);
    if (mvarStatus == FT_OK) {
        FTHandle_ = static_cast<quint32>(handle);
        mvarStatus = d2xx.FT_SetBaudRate(FTHandle_, mvarBaudRate);
        if (mvarStatus == FT_OK)
            mvarStatus =
                d2xx.FT_SetDataCharacteristics(FTHandle_, mvarDataBits, mvarStopBits, mvarParity);
        if (mvarStatus == FT_OK) mvarStatus = d2xx.FT_SetFlowControl(FTHandle_, FT_FLOW_NONE, 0, 0);
    }
    mvarOpened = (mvarStatus == FT_OK);
    return mvarOpened;
}

qint32 clsFTDI::RxBytesWaiting() {
    if (!mvarOpened && !FTOpen(-1)) return 0;
    quint32 n = 0;
    mvarStatus = D2xxProvider().FT_GetQueueStatus(FTHandle_, n);
    if (mvarStatus != FT_OK) return 0;
    return n > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<qint32>(n);
}

int clsFTDI::RxEventFd() const {
    return FTHandle_ != 0 ? D2xxProvider().RxEventFd(FTHandle_) : -1;
}

QByteArray clsFTDI::TakeHeard() {
    return FTHandle_ != 0 ? D2xxProvider().TakeHeard(FTHandle_) : QByteArray();
}

qint64 clsFTDI::LineErrorCount() {
    return FTHandle_ != 0 ? D2xxProvider().LineErrorCount(FTHandle_) : -1;
}

bool clsFTDI::FTPurgeRX() {
    mvarStatus = D2xxProvider().FT_Purge(FTHandle_, FT_PURGE_RX);
    return mvarStatus == FT_OK;
}

bool clsFTDI::FTClose() {
    // Handle 0 is never issued, so after the release every call that needs a handle fails
    // instead of reaching a device opened later under a reused number.
    const quint32 handle = FTHandle_;
    FTHandle_ = 0;
    if (D2XXDriverPresent()) {
        mvarStatus = D2xxProvider().FT_Close(handle);
    } else if (handle != 0) {
        // Without the driver the result stays that of the previous call; a handle still held is
        // released all the same.
        D2xxProvider().FT_Close(handle);
    }
    return mvarStatus == FT_OK;
}

}  // namespace tl
