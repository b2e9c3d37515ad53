#!/bin/sh
# The machines hub's image server: Orthanc from Debian's orthanc package, started under the name
# and from the folder where the hub looks for it.
exec /usr/sbin/Orthanc "$@"
