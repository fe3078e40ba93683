#!/bin/sh
# Makes the Wine prefix before tests run in parallel (the first start builds it, ~10 s) and keeps
# one wineserver up for the run so that each test process starts quickly. The persistent server
# comes first: started by wineboot, it would end with wineboot's last process (Debian's wrapper
# passes -p0), and the next test to start one would also start Wine's background processes.
# Such a server shuts down each time its last process ends and then kills whatever has started
# since: on a new machine tests ended at once with nothing said. The server needs the prefix
# folder to exist (it refuses to start otherwise), so a new prefix gets its folder first.
export WINEDEBUG=-all
mkdir -p "${WINEPREFIX:-$HOME/.wine}"
wineserver -p30 >/dev/null 2>&1 || true
wineboot -i >/dev/null 2>&1 || true
