# Sourced by the scripts that run Wine (scripts/test-windows, bench/publish-stress):
# wine_layout is the command prefix that starts a program, and everything it starts,
# with the kernel's address randomization turned off.
#
# Debian's Wine has no preloader to keep the low address space free for Windows. Its
# loader is linked at a fixed address, and the kernel may begin the loader's heap anywhere
# in the gibibyte after it. About one start in a few thousand finds that heap over the
# fixed address of the shared user data page (0x7ffe0000); Wine then exits with status 1
# before the program runs, and WINEDEBUG=-all hides its "failed to map the shared user
# data". Without randomization the heap begins right after the loader, far below it.
#
# Where the system forbids the change (a container's seccomp profile may), wine_layout
# stays empty and one line on stderr says so; the tests then run as before.

wine_layout=()
if setarch "$(uname -m)" -R true >/dev/null 2>&1; then
  wine_layout=(setarch "$(uname -m)" -R)
else
  echo "$(basename "$0"): address randomization stays on (setarch -R is refused here), so a Wine start may fail now and then" >&2
fi
