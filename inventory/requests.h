// What the inventory asks each device and what it says where the tool
// would: the tool's requests and reply capacity (protocol.h) and its
// messages byte for byte (src/main.cpp), so that a record holds what
// sysquery would have printed for that tty. The tests hold both programs
// to the same bytes on the same devices.
#ifndef SYSQUERY_INVENTORY_REQUESTS_H
#define SYSQUERY_INVENTORY_REQUESTS_H

#include "protocol.h"

#include <cstdint>
#include <termios.h>

constexpr speed_t line_speed = B115200;

constexpr char open_failed_message[] = "Failed to open device";
constexpr char setup_failed_message[] = "Failed to config serial port";
// The inventory's own, where the tool takes no lock.
constexpr char locked_message[] = "Device locked by another program";
constexpr char lock_failed_message[] = "Failed to lock device";
// A line hung up in a read (an adapter pulled) ends the read as silence,
// no call failing; the inventory finds it out after the exchanges.
constexpr char hung_up_message[] = "Line hung up";

#endif
