// --help's devices and examples, for cmd.exe and PowerShell.
#include "run/help_devices.h"

// The included header's extern declaration gives this const array external linkage, without which
// other files could not link to it; each backslash is doubled, so the second example prints
// \\.\COM12, the form Windows needs above COM9.
const char kHelpDevices[] =
    "\nThe device of port N is --device, else the environment's POSBEAM_COMN\n"
    "(POSBEAM_COM1 to POSBEAM_COM4), else COM1 to COM4; tcp:HOST:PORT is a KISS TCP port:\n"
    "  posbeam --device COM3 beacons.txt 1 9600 5\n"
    "  posbeam --device \\\\.\\COM12 beacons.txt 1 9600 5\n"
    "  posbeam --device tcp:localhost:8001 beacons.txt 1 9600 5\n"
    "In cmd.exe, the port's device for every run of this window:\n"
    "  set POSBEAM_COM1=tcp:localhost:8001\n"
    "  posbeam beacons.txt 1 9600 5\n"
    "In PowerShell:\n"
    "  $env:POSBEAM_COM1 = 'tcp:localhost:8001'\n"
    "\n";
