#!/bin/bash
# The benchmarks in one command; the work is in run.py beside this script:
#   bash bench/run.sh [--quick] [--only SECTIONS] ...   (python3 bench/run.py --help)
exec python3 "$(dirname "$0")/run.py" "$@"
