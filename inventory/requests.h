// What the inventory asks each device and what it says where the tool
// would: the tool's requests and messages byte for byte (src/main.cpp),
// so that a record holds what sysquery would have printed for that tty.
// The tests hold both programs to the same bytes on the same devices.
#ifndef SYSQUERY_INVENTORY_REQUESTS_H
#define SYSQUERY_INVENTORY_REQUESTS_H

#include <cstdint>
#include <termios.h>

constexpr char version_request[] = "{\"system\":{\"get\":\"version\"}}\n";
constexpr char hash_request[] = "{\"system\":{\"get\":\"hash\"}}\n";
constexpr uint32_t reply_capacity = 4096;
constexpr speed_t line_speed = B115200;

constexpr char open_failed_message[] = "Failed to open device";
constexpr char setup_failed_message[] = "Failed to config serial port";

#endif
