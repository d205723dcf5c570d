#!/bin/sh
# Runs the command given with address-space layout randomisation off for it
# and its children. ThreadSanitizer needs its fixed memory layout, which
# kernels that randomise mmap with more bits than it expects
# (vm.mmap_rnd_bits above 28) break at start-up. Where the system refuses to
# turn randomisation off (a container that filters the personality call),
# the command runs as it is.
if setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R "$@"
fi
exec "$@"
