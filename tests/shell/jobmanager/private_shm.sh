# Sourced first by a daemon test that runs the real engine: where a private
# mount namespace can be had, the test starts again in one with its own
# /dev/shm, so that other processes' engines do not hold up the reports of
# this test's engines on the machine-wide queue of the daemon.
if [ -z "${DAEMON_PRIVATE_SHM:-}" ] && unshare -m true 2>/dev/null; then
  exec unshare -m env DAEMON_PRIVATE_SHM=1 bash -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec bash "$0"' "$0"
fi
