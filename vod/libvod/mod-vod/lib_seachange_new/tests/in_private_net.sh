#!/bin/sh
# Runs a program in a private network namespace of its own with its loopback up, so that it
# may listen on a fixed port: in_private_net.sh UNSHARE IP PROGRAM [ARGS...]. Ends with 77
# (skipped) where user namespaces are refused.
unshare=$1
ip=$2
shift 2
"$unshare" -rn true 2>/dev/null || { echo "user namespaces are refused here"; exit 77; }
exec "$unshare" -rn sh -c '"$0" link set lo up && exec "$@"' "$ip" "$@"
