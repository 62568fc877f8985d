#pragma once

// What the system tells the program about the machine and its network, as far as a lost session cares.
enum class ESystemEvent {
    Resumed,      // the machine woke up from suspend
    NetworkUp,    // the network manager reports a connected state
    DefaultRoute, // the kernel added a default route
};
