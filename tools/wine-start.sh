#!/bin/sh
# Makes the Wine prefix before tests run in parallel (the first start builds it, ~10 s) and keeps
# one wineserver up for the run so that each test process starts quickly.
export WINEDEBUG=-all
wineboot -i >/dev/null 2>&1 || true
wineserver -p30 >/dev/null 2>&1 || true
