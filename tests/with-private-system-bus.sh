#!/bin/sh
# Runs a test program with the private session bus standing in for the system bus as well: no test
# reaches the machine's NetworkManager or logind, and the fakes can take their names.
DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" exec "$@"
