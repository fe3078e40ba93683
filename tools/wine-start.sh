#!/bin/sh
# Makes the Wine prefix before tests run in parallel (the first start builds it, ~10 s) and keeps
# one wineserver up for the run so that each test process starts quickly. The persistent server
# comes first: started by wineboot, it would end with wineboot's last process (Debian's wrapper
# passes -p0), and the next test to start one would also start Wine's background processes.
export WINEDEBUG=-all
wineserver -p30 >/dev/null 2>&1 || true
wineboot -i >/dev/null 2>&1 || true
