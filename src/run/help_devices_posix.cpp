// --help's devices and examples, for a POSIX shell.
#include "run/help_devices.h"

const char kHelpDevices[] =
    "\nThe device of port N is --device, else the environment's POSBEAM_COMN\n"
    "(POSBEAM_COM1 to POSBEAM_COM4), else /dev/ttyS0 to /dev/ttyS3 (Windows: Com1..4):\n"
    "  posbeam --device /dev/ttyUSB0 beacons.txt 1 9600 5\n"
    "  POSBEAM_COM1=tcp:localhost:8001 posbeam beacons.txt 1 9600 5\n"
    "\n";
