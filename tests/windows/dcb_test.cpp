// The Windows serial line settings, in process: the DCB the backend hands
// to SetCommState.
#include <gtest/gtest.h>

#include "link/serial_win32.h"

namespace {

// Stands in for a driver's report: rate, byte size, parity, stop bits, XON/XOFF and null stripping
// all start at values the first test expects changed, so a field left untouched fails there.
DCB reported() {
    DCB dcb;
    // Zeroing starts fBinary, fAbortOnError and fOutxCtsFlow at 0, so a later TRUE can only come
    // from serial_amend_dcb.
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = CBR_1200;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    dcb.fNull = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = TRUE;
    return dcb;
}

TEST(SerialDcb, EightNoneOneBinaryAtTheRate) {
    DCB dcb = reported();
    serial_amend_dcb(&dcb, 9600, false);
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_TRUE(dcb.fAbortOnError);
    EXPECT_FALSE(dcb.fParity);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    EXPECT_FALSE(dcb.fNull);
    EXPECT_FALSE(dcb.fErrorChar);
    // Without --rtscts the flow control stays as the driver reported it.
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    // These three were set nonzero in reported(), so the checks fail if the call clears them
    // instead of amending in place.
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_TRUE(dcb.fOutxDsrFlow);
}

TEST(SerialDcb, RtsCtsWhenAskedFor) {
    DCB dcb = reported();
    serial_amend_dcb(&dcb, 115200, true);
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_TRUE(dcb.fOutxCtsFlow);
    // RTS moves from ENABLE to HANDSHAKE, while DTR keeps its reported mode.
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
}

}  // namespace
