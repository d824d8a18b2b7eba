// updater: the appliance's firmware update program.
//
// Runs once, in the directory of the unpacked package: checks the package
// against the device, backs up and writes the flash partitions, migrates the
// configuration, and reports through the progress file, the message file,
// the update log, the system log and its exit status. Everything it does is
// in the updater library; its lines name this function as the driver.
#include "updater.h"

int main(int argc, char **argv)
{
    return UPDTMain(argc, argv, __func__);
}
