#!/bin/sh
# build_tree.sh CMAKE TREE: builds the demo program in TREE with as many jobs as scripts/build
# gives this build (WEXA_JOBS, default one a core).
exec "$1" --build "$2" --target wexa --parallel "${WEXA_JOBS:-$(nproc)}"
